#include "desktop/formkit.h"

#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>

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

bool LeftByUser(QEvent *event) {
  if (event->type() != QEvent::FocusOut) return false;
  Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
  return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}
