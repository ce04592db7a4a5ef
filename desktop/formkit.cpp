#include "desktop/formkit.h"

#include <QDialog>
#include <QEventLoop>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <exception>
#include <optional>
#include <string>

#include "desktop/msgbox.h"
#include "desktop/sjislimit.h"
#include "desktop/sjistext.h"

QLabel *NewLabel(const char *text, QWidget *buddy) {
  auto *label = new QLabel(FromSjis(text));
  if (buddy) label->setBuddy(buddy);
  return label;
}

QLineEdit *NewEdit(int maxBytes, bool noInputMethod, bool masked) {
  auto *edit = new QLineEdit;
  LimitSjis(edit, maxBytes);
  if (noInputMethod) edit->setAttribute(Qt::WA_InputMethodEnabled, false);
  if (masked) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

QHBoxLayout *NewButtonRow(QPushButton *ok, QPushButton *cancel) {
  ok->setDefault(true);
  auto *row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

bool LeftByUser(QEvent *event) {
  if (event->type() != QEvent::FocusOut) return false;
  Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
  return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

void PlaceBeside(QWidget *dialog, QWidget *owner) {
  if (owner) dialog->move(owner->pos() + QPoint(10, 10));
}

namespace {

// The text of an exception leaving `work` (a system text, UTF-8), nothing when it ends normally.
std::optional<std::string> FailureOf(const std::function<void()> &work) {
  try {
    work();
    return std::nullopt;
  } catch (...) {
    return ExceptionText(std::current_exception());
  }
}

// Ends a dialog's loop when the dialog is hidden, whoever hides it. Minimising hides it too,
// but leaves it visible to Qt: that one is no close, and the dialog goes on when restored.
class TLoopEnd : public QObject {
 public:
  explicit TLoopEnd(QEventLoop &loop) : loop_(loop) {}
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Hide && !static_cast<QWidget *>(watched)->isVisible()) loop_.quit();
    return false;
  }

 private:
  QEventLoop &loop_;
};

}  // namespace

bool Caught(QWidget *parent, const std::function<void()> &work) {
  std::optional<std::string> failure = FailureOf(work);
  if (failure) SystemErrorBox(parent, "", *failure);
  return !failure;
}

int RunDialog(QDialog &dialog) {
  QEventLoop loop;
  TLoopEnd end(loop);
  dialog.installEventFilter(&end);
  std::optional<std::string> failure = FailureOf([&] {
    dialog.setResult(0);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    if (dialog.isVisible()) loop.exec(QEventLoop::DialogExec);
  });
  dialog.removeEventFilter(&end);
  if (!failure) return dialog.result();
  dialog.setResult(2);
  dialog.hide();
  SystemErrorBox(dialog.parentWidget(), "", *failure);
  return 2;
}
