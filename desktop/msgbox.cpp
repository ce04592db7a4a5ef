#include "desktop/msgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "desktop/sjistext.h"

namespace {

std::function<void()> &BeepOverride() {
  static std::function<void()> beep;
  return beep;
}

QMessageBox::Icon ToQtIcon(TBoxIcon icon) {
  switch (icon) {
    case TBoxIcon::Error:
      return QMessageBox::Critical;
    case TBoxIcon::Warning:
      return QMessageBox::Warning;
    case TBoxIcon::Information:
      return QMessageBox::Information;
    case TBoxIcon::Question:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

TBoxAnswer ShowMessageBox(QWidget *parent, std::string_view text, std::string_view caption, TBoxIcon icon,
                          TBoxButtons buttons) {
  QMessageBox box(parent);
  box.setIcon(ToQtIcon(icon));
  box.setWindowTitle(FromSjis(caption));
  box.setTextFormat(Qt::PlainText);
  box.setText(FromSjis(text));
  QPushButton *ok = nullptr, *cancel = nullptr, *yes = nullptr, *no = nullptr;
  switch (buttons) {
    case TBoxButtons::Ok:
      ok = box.addButton(FromSjis("OK"), QMessageBox::AcceptRole);
      box.setDefaultButton(ok);
      box.setEscapeButton(ok);
      break;
    case TBoxButtons::OkCancel:
      ok = box.addButton(FromSjis("OK"), QMessageBox::AcceptRole);
      cancel = box.addButton(FromSjis("ｷｬﾝｾﾙ"), QMessageBox::RejectRole);
      box.setDefaultButton(ok);
      box.setEscapeButton(cancel);
      break;
    case TBoxButtons::YesNo:
      yes = box.addButton(FromSjis("はい(&Y)"), QMessageBox::YesRole);
      no = box.addButton(FromSjis("いいえ(&N)"), QMessageBox::NoRole);
      box.setDefaultButton(yes);
      box.setEscapeButton(no);
      break;
  }
  box.exec();
  QAbstractButton *clicked = box.clickedButton();
  if (clicked && clicked == ok) return TBoxAnswer::Ok;
  if (clicked && clicked == yes) return TBoxAnswer::Yes;
  return buttons == TBoxButtons::YesNo ? TBoxAnswer::No
         : buttons == TBoxButtons::Ok  ? TBoxAnswer::Ok
                                       : TBoxAnswer::Cancel;
}

TBoxAnswer WarningBox(QWidget *parent, std::string_view text, TBoxButtons buttons) {
  return ShowMessageBox(parent, text, "警告", TBoxIcon::Warning, buttons);
}

void ErrorBox(QWidget *parent, std::string_view text) {
  ShowMessageBox(parent, text, "ｴﾗｰ", TBoxIcon::Error);
}

void InformationBox(QWidget *parent, std::string_view text) {
  ShowMessageBox(parent, text, "情報", TBoxIcon::Information);
}

void DesktopBeep() {
  if (BeepOverride())
    BeepOverride()();
  else
    QApplication::beep();
}

void SetBeepForTesting(std::function<void()> beep) { BeepOverride() = std::move(beep); }
