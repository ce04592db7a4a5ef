// Length limits of the dialogs' texts, counted in Shift-JIS bytes: what a user can type is
// exactly what the record or the settings can hold.
#pragma once

#include <QString>
#include <QValidator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The Shift-JIS bytes of a text; nothing when Shift-JIS cannot hold it (never "" for a text
// that is not empty).
std::optional<std::string> SjisOf(const QString &text);

// Texts put into widgets together with the bytes they came from, so that a text the user leaves
// as it is goes back byte for byte (conversion would turn, say, 0xED40 into 0xFA5C).
void SetSjisText(QLineEdit *edit, std::string_view bytes);
void SetSjisEditText(QComboBox *combo, std::string_view bytes);
// A combo box's items replaced by `items` (those longer than `maxBytes` left out), its edit text kept.
void SetSjisItems(QComboBox *combo, const std::vector<std::string> &items, int maxBytes);
// The bytes of a widget's text: those it was given or those of the item it shows while the text
// is theirs, otherwise its conversion; nothing when Shift-JIS cannot hold it.
std::optional<std::string> SjisTextOf(const QLineEdit *edit);
std::optional<std::string> SjisTextOf(const QComboBox *combo);

// Without leading and trailing blanks and control characters.
QString TrimBlanks(const QString &text);
std::string TrimBlanks(std::string_view text);
