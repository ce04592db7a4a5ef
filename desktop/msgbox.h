// Message boxes and the beep of the windowed program. Every text is Shift-JIS and is shown as
// plain text: texts from files, replies and definitions must never be read as markup.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

class QWidget;

enum class TBoxIcon { Error, Warning, Information, Question };
enum class TBoxButtons { Ok, OkCancel, YesNo };
enum class TBoxAnswer { Ok, Cancel, Yes, No };

// Shows a modal box and returns the button chosen; closing the box counts as Cancel or No.
// The buttons read "OK", "ｷｬﾝｾﾙ", "はい(&Y)", "いいえ(&N)".
TBoxAnswer ShowMessageBox(QWidget *parent, std::string_view text, std::string_view caption, TBoxIcon icon,
                          TBoxButtons buttons = TBoxButtons::Ok);

// The boxes with the program's usual captions: "警告", "ｴﾗｰ", "情報".
TBoxAnswer WarningBox(QWidget *parent, std::string_view text, TBoxButtons buttons = TBoxButtons::Ok);
void ErrorBox(QWidget *parent, std::string_view text);
void InformationBox(QWidget *parent, std::string_view text);

// Texts of the system (exception texts, file paths, strerror) are UTF-8 on Linux, never
// Shift-JIS: a byte that is no UTF-8 becomes U+FFFD.
QString FromNative(std::string_view text);
// The same text for the window's Shift-JIS caption and panels; a character Shift-JIS lacks
// becomes "?".
std::string NativeToSjis(std::string_view text);
// The text of an exception, as FromNative/NativeToSjis expect it.
std::string ExceptionText(const std::exception_ptr &error);

// "警告" with a Shift-JIS lead and a Shift-JIS file path. The path may break at its separators,
// and within long names, so that it wraps to the box instead of running off the screen.
void PathWarningBox(QWidget *parent, std::string_view lead, std::string_view path);

// "ｴﾗｰ" with a Shift-JIS lead (may be empty; a line break follows it) and a system text.
void SystemErrorBox(QWidget *parent, std::string_view sjisLead, std::string_view nativeText);

// The standard beep. Tests replace the sound to count beeps; an empty function restores it.
void DesktopBeep();
void SetBeepForTesting(std::function<void()> beep);
