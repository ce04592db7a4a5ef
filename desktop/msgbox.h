// Message boxes and the beep of the windowed program. Every text is Shift-JIS and is shown as
// plain text: texts from files, replies and definitions must never be read as markup.
#pragma once

#include <functional>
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

// The standard beep. Tests replace the sound to count beeps; an empty function restores it.
void DesktopBeep();
void SetBeepForTesting(std::function<void()> beep);
