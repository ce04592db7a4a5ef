/*
 * Keeps editable widgets within a Shift-JIS byte limit and gives back the exact bytes a text came
 * from. The setters store the original bytes in a widget property and show their decoding.
 * SjisTextOf returns those stored bytes as long as the shown text still equals that decoding, so
 * bytes a conversion round trip would alter survive unless edited. Once the text differs, it is
 * encoded afresh; combo items carry their own bytes as item data.
 */
#include "desktop/sjislimit.h"

#include <QByteArray>
#include <QComboBox>
#include <QLineEdit>
#include <QVariant>

#include "desktop/sjistext.h"

namespace {

// The property under which a widget keeps the bytes its text came from.
constexpr char kBytes[] = "velkSjisBytes";

QByteArray Bytes(std::string_view bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string_view View(const QByteArray &bytes) {
  return std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The widget's bytes when `text` shows them.
std::optional<std::string> GivenBytes(const QObject *widget, const QString &text) {
  const QByteArray given = widget->property(kBytes).toByteArray();
  // Any edit that changes the shown text makes it differ from the decoding, so the stored bytes
  // are dropped and the caller encodes the new text.
  if (text == FromSjis(View(given))) return std::string(View(given));
  return std::nullopt;
}

}  // namespace

QValidator::State TSjisLimit::validate(QString &input, int &) const {
  int bytes = SjisLength(input);
  // A negative length is refused just like one over maxBytes.
  return bytes >= 0 && bytes <= maxBytes_ ? Acceptable : Invalid;
}

// The validator is parented to the widget, so it is deleted together with the widget.
void LimitSjis(QLineEdit *edit, int maxBytes) { edit->setValidator(new TSjisLimit(maxBytes, edit)); }

void LimitSjis(QComboBox *combo, int maxBytes) { combo->setValidator(new TSjisLimit(maxBytes, combo)); }

std::optional<std::string> SjisOf(const QString &text) {
  std::string bytes;
  if (!ToSjis(text, bytes)) return std::nullopt;
  return bytes;
}

void SetSjisText(QLineEdit *edit, std::string_view bytes) {
  edit->setProperty(kBytes, Bytes(bytes));
  edit->setText(FromSjis(bytes));
}

void SetSjisEditText(QComboBox *combo, std::string_view bytes) {
  combo->setProperty(kBytes, Bytes(bytes));
  combo->setEditText(FromSjis(bytes));
}

void SetSjisItems(QComboBox *combo, const std::vector<std::string> &items, int maxBytes) {
  // clear() empties the edit text, so the current text is saved here and restored after the items
  // are refilled.
  const QString text = combo->currentText();
  combo->clear();
  for (const std::string &item : items)
    if (static_cast<int>(item.size()) <= maxBytes) combo->addItem(FromSjis(item), Bytes(item));
  combo->setEditText(text);
}

std::optional<std::string> SjisTextOf(const QLineEdit *edit) {
  const QString text = edit->text();
  if (auto given = GivenBytes(edit, text)) return given;
  return SjisOf(text);
}

std::optional<std::string> SjisTextOf(const QComboBox *combo) {
  const QString text = combo->currentText();
  if (auto given = GivenBytes(combo, text)) return given;
  for (int i = 0; i < combo->count(); ++i)
    if (combo->itemText(i) == text && combo->itemData(i).typeId() == QMetaType::QByteArray)
      return std::string(View(combo->itemData(i).toByteArray()));
  return SjisOf(text);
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
