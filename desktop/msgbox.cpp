/*
 * Wraps QMessageBox for the program's Shift-JIS texts. Every public box converts its texts, with
 * FromSjis or, for system texts, with FromNative as UTF-8, and passes them to ShowBox. ShowBox
 * sets plain-text format, adds the Japanese buttons with their default and escape roles, and maps
 * the button clicked back to a TBoxAnswer. The beep goes through a function-local override that
 * tests may set; while it is empty, Qt's own beep sounds.
 */
#include "desktop/msgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "desktop/sjistext.h"

namespace {

// A function-local static exists from its first use, so setting or reading the override never
// depends on the order in which globals are initialised.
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
  // Reached only by a value outside the four enumerators, for example one cast from an integer;
  // the box then shows no icon.
  return QMessageBox::NoIcon;
}

TBoxAnswer ShowBox(QWidget *parent, const QString &text, const QString &caption, TBoxIcon icon,
                   TBoxButtons buttons) {
  QMessageBox box(parent);
  box.setIcon(ToQtIcon(icon));
  box.setWindowTitle(caption);
  // QMessageBox's default format guesses rich text from the string, so a text that only looks like
  // markup would otherwise be rendered as HTML.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  QPushButton *ok = nullptr, *cancel = nullptr, *yes = nullptr, *no = nullptr;
  switch (buttons) {
    case TBoxButtons::Ok:
      ok = box.addButton(FromSjis("OK"), QMessageBox::AcceptRole);
      box.setDefaultButton(ok);
      // With OK as the escape button as well, Esc or the window's close button also count as OK.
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
  // With an escape button set, Esc and closing the window report that button as the one clicked;
  // only ok and yes are matched here.
  QAbstractButton *clicked = box.clickedButton();
  if (clicked && clicked == ok) return TBoxAnswer::Ok;
  if (clicked && clicked == yes) return TBoxAnswer::Yes;
  // Every other outcome gets the answer the button set allows: YesNo gives No, Ok gives Ok, and
  // OkCancel gives Cancel.
  return buttons == TBoxButtons::YesNo ? TBoxAnswer::No
         : buttons == TBoxButtons::Ok  ? TBoxAnswer::Ok
                                       : TBoxAnswer::Cancel;
}

}  // namespace

TBoxAnswer ShowMessageBox(QWidget *parent, std::string_view text, std::string_view caption, TBoxIcon icon,
                          TBoxButtons buttons) {
  return ShowBox(parent, FromSjis(text), FromSjis(caption), icon, buttons);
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

QString FromNative(std::string_view text) {
  // The explicit length lets a string_view that is not NUL-terminated be converted.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string NativeToSjis(std::string_view text) { return SjisShown(FromNative(text)); }

std::string ExceptionText(const std::exception_ptr &error) {
  try {
    // Rethrowing is the only way to learn the exception's type: a std::exception gives its what()
    // text, and anything else gives the fixed "Error!".
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return e.what();
  } catch (...) {
    return "Error!";
  }
}

void PathWarningBox(QWidget *parent, std::string_view lead, std::string_view path) {
  // A zero-width space is where a line may break; a name runs this many characters at most
  // without one.
  constexpr int kRun = 24;
  const QChar mayBreak(0x200B);
  QString breakable;
  int run = 0;
  // For example, a 50-character name with no '/' gets a break after its 24th and 48th characters,
  // while each '/' gets a break right after it and restarts the count.
  for (QChar c : FromSjis(path)) {
    if (run == kRun) {
      breakable += mayBreak;
      run = 0;
    }
    breakable += c;
    ++run;
    if (c == QLatin1Char('/')) {
      breakable += mayBreak;
      run = 0;
    }
  }
  ShowBox(parent, FromSjis(lead) + QLatin1Char('\n') + breakable, FromSjis("警告"), TBoxIcon::Warning,
          TBoxButtons::Ok);
}

void SystemErrorBox(QWidget *parent, std::string_view sjisLead, std::string_view nativeText) {
  QString text = FromSjis(sjisLead);
  // The line break follows only a lead that exists, so with an empty lead the system text starts
  // on the first line.
  if (!text.isEmpty()) text += QLatin1Char('\n');
  ShowBox(parent, text + FromNative(nativeText), FromSjis("ｴﾗｰ"), TBoxIcon::Error, TBoxButtons::Ok);
}

void DesktopBeep() {
  // A test's function replaces the sound entirely; QApplication::beep runs only while no override
  // is set.
  if (BeepOverride())
    BeepOverride()();
  else
    QApplication::beep();
}

void SetBeepForTesting(std::function<void()> beep) { BeepOverride() = std::move(beep); }
