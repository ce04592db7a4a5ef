// The one crossing between the program's Shift-JIS texts and Qt's strings.
#pragma once

#include <QString>
#include <string>
#include <string_view>

// Shift-JIS (CP932) bytes to a QString; a byte that is no character becomes U+FFFD.
QString FromSjis(std::string_view sjis);

// A QString to Shift-JIS bytes. False (and `sjis` unchanged) when a character has no
// Shift-JIS form, so what a user types is either stored exactly or refused.
bool ToSjis(const QString &text, std::string &sjis);

// The text for a message: Shift-JIS, with "?" for each character Shift-JIS cannot hold.
std::string SjisShown(const QString &text);

// Number of Shift-JIS bytes `text` needs, or -1 when a character has no Shift-JIS form.
int SjisLength(const QString &text);
