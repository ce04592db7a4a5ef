#include "desktop/formkit.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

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
