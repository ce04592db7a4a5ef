// Small pieces the dialogs build their forms from.
#pragma once

class QEvent;
class QLabel;
class QLineEdit;
class QWidget;

// A label with a Shift-JIS caption; its "&" key moves the focus to `buddy`.
QLabel *NewLabel(const char *text, QWidget *buddy = nullptr);
// An edit that takes at most `maxBytes` Shift-JIS bytes; optionally without input method or
// with its characters hidden.
QLineEdit *NewEdit(int maxBytes, bool noInputMethod = false, bool masked = false);
// A focus-out a dialog reacts to: the user moved within the dialog, not a box opening over it
// or a drop-down list opening.
bool LeftByUser(QEvent *event);
