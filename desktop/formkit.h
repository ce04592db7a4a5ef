// Small pieces the dialogs build their forms from.
#pragma once

class QEvent;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// A label with a Shift-JIS caption; its "&" key moves the focus to `buddy`.
QLabel *NewLabel(const char *text, QWidget *buddy = nullptr);
// An edit that takes at most `maxBytes` Shift-JIS bytes; optionally without input method or
// with its characters hidden.
QLineEdit *NewEdit(int maxBytes, bool noInputMethod = false, bool masked = false);
// The row of a dialog's closing buttons, at its right: `ok` is the default button.
QHBoxLayout *NewButtonRow(QPushButton *ok, QPushButton *cancel);
// A focus-out a dialog reacts to: the user moved within the dialog, not a box opening over it
// or a drop-down list opening.
bool LeftByUser(QEvent *event);
// A dialog placed 10 px right of and below its owner's corner; left where it is without one.
void PlaceBeside(QWidget *dialog, QWidget *owner);
