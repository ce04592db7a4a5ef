#include "tests/desktop/support/desktop_util.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "desktop/sjistext.h"

void SaveScreenshot(QWidget *widget, const std::string &name) {
  // The test programs run in <build>/tests; the pictures go to <build>/screens.
  QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/../screens"));
  dir.mkpath(QStringLiteral("."));
  widget->grab().save(dir.filePath(QString::fromStdString(name) + QStringLiteral(".png")));
}

void WhenModalOpens(std::function<void(QWidget *modal)> answer) {
  // Polls, since the box opens inside the call under test; the timer deletes itself once used.
  auto *timer = new QTimer(qApp);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, answer = std::move(answer)] {
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !timer->isActive()) return;
    timer->stop();
    timer->deleteLater();
    answer(modal);
  });
  timer->start();
}

QString BoxText(QWidget *modal) {
  if (auto *box = qobject_cast<QMessageBox *>(modal)) return box->text();
  return modal ? modal->windowTitle() : QString();
}

bool ClickButton(QWidget *modal, const char *sjisText) {
  const QString text = FromSjis(sjisText);
  for (QPushButton *button : modal->findChildren<QPushButton *>())
    if (button->text() == text) {
      button->click();
      return true;
    }
  return false;
}
