// Small pieces the dialogs build their forms from.
#pragma once

#include <QObject>
#include <functional>

class QDialog;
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

// Runs `work`; an exception leaving it is shown in the "ｴﾗｰ" box over `parent` instead of
// leaving into Qt, where it would unwind through a modal loop. False when it threw.
bool Caught(QWidget *parent, const std::function<void()> &work);

// Connects `signal` to `slot`, run through Caught with `dialog` as the box's parent.
template <typename Sender, typename Signal, typename Slot>
void OnSignal(Sender *sender, Signal signal, QWidget *dialog, Slot slot) {
  QObject::connect(sender, signal, dialog, [dialog, slot] { Caught(dialog, slot); });
}

// Shows `dialog` modally and returns its result, like exec(). An exception that still leaves
// its loop is shown in the "ｴﾗｰ" box and the dialog closed with 2: exec() would leave the dialog
// pointing at its unwound loop, and destroying it would then crash.
int RunDialog(QDialog &dialog);
