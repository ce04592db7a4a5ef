#include "desktop/sjislimit.h"

#include <QComboBox>
#include <QLineEdit>

#include "desktop/sjistext.h"

QValidator::State TSjisLimit::validate(QString &input, int &) const {
  int bytes = SjisLength(input);
  return bytes >= 0 && bytes <= maxBytes_ ? Acceptable : Invalid;
}

void LimitSjis(QLineEdit *edit, int maxBytes) { edit->setValidator(new TSjisLimit(maxBytes, edit)); }

void LimitSjis(QComboBox *combo, int maxBytes) { combo->setValidator(new TSjisLimit(maxBytes, combo)); }

std::string SjisOf(const QString &text, std::string_view unchanged) {
  if (!unchanged.empty() && text == FromSjis(unchanged)) return std::string(unchanged);
  std::string bytes;
  if (!ToSjis(text, bytes)) bytes.clear();
  return bytes;
}

QString TrimBlanks(const QString &text) {
  qsizetype begin = 0, end = text.size();
  while (begin < end && text[begin].unicode() <= 0x20) ++begin;
  while (end > begin && text[end - 1].unicode() <= 0x20) --end;
  return text.mid(begin, end - begin);
}

std::string TrimBlanks(std::string_view text) {
  // A trail byte of a double-byte character is never below 0x40, so bytes can be cut.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return std::string(text);
}
