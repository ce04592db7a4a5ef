// Length limits of the dialogs' texts, counted in Shift-JIS bytes: what a user can type is
// exactly what the record or the settings can hold.
#pragma once

#include <QString>
#include <QValidator>
#include <string>
#include <string_view>

class QComboBox;
class QLineEdit;

// Admits texts that Shift-JIS can hold in at most `maxBytes` bytes.
class TSjisLimit : public QValidator {
 public:
  TSjisLimit(int maxBytes, QObject *parent) : QValidator(parent), maxBytes_(maxBytes) {}
  State validate(QString &input, int &pos) const override;

 private:
  int maxBytes_;
};

void LimitSjis(QLineEdit *edit, int maxBytes);
void LimitSjis(QComboBox *combo, int maxBytes);  // an editable combo box

// The Shift-JIS bytes of a text; `unchanged` when the text shows those bytes already (a text
// loaded with bytes that are no characters stays as it was), "" when Shift-JIS cannot hold it.
std::string SjisOf(const QString &text, std::string_view unchanged = {});

// Without leading and trailing blanks and control characters.
QString TrimBlanks(const QString &text);
std::string TrimBlanks(std::string_view text);
