// Helpers of the desktop tests.
#pragma once

#include <QString>
#include <functional>
#include <string>

class QWidget;

// Saves a picture of `widget` as <build>/screens/<name>.png for a person to look at.
void SaveScreenshot(QWidget *widget, const std::string &name);

// Runs `answer` on the next modal widget that opens (a message box or dialog), from the event
// loop, once. Used to answer boxes that a command under test shows.
void WhenModalOpens(std::function<void(QWidget *modal)> answer);

// The text of a message box, or of a widget's title.
QString BoxText(QWidget *modal);

// Clicks the button of `modal` whose text is `sjisText` (Shift-JIS, e.g. "はい(&Y)"); false
// when there is none. Unlike a mnemonic key, this works whatever window is active.
bool ClickButton(QWidget *modal, const char *sjisText);
