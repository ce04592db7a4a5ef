/*
 * Drives modal widgets through short polling timers: TBoxRecorder records and answers each message
 * box that is shown while it lives, WhenModal runs a script once on the first modal widget a
 * predicate accepts, and TBeepCounter points the beep hook at a counter.
 */
#include "tests/desktop/support/dialog_script.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPushButton>

#include "desktop/msgbox.h"

TBoxRecorder::TBoxRecorder(bool sayNo) {
  timer_.setInterval(5);
  QObject::connect(&timer_, &QTimer::timeout, [this, sayNo] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    // The property keeps a box that is still open on a later tick from being recorded and answered
    // twice.
    if (!box || !box->isVisible() || box->property("recorded").toBool()) return;
    box->setProperty("recorded", true);
    std::vector<QString> behind;
    for (QWidget *window : QApplication::topLevelWidgets())
      if (window != box && window->isVisible() && qobject_cast<QDialog *>(window))
        behind.push_back(window->windowTitle());
    boxes.push_back({box->windowTitle(), box->text(), box->icon(), behind, box->size()});
    QAbstractButton *answer = box->defaultButton();
    // A box without an escape button, or without a default one, is rejected instead.
    if (sayNo) answer = box->escapeButton();
    if (answer)
      answer->click();
    else
      box->reject();
  });
  timer_.start();
}

TBoxRecorder::~TBoxRecorder() { timer_.stop(); }

QTimer *WhenModal(std::function<bool(QWidget *)> match, std::function<void(QWidget *)> script) {
  auto *timer = new QTimer(qApp);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, match = std::move(match), script = std::move(script)] {
    QWidget *modal = QApplication::activeModalWidget();
    // The isActive check stops a tick queued before stop() from running the script a second time.
    if (!timer->isActive() || !modal || !modal->isVisible() || !match(modal)) return;
    timer->stop();
    timer->deleteLater();
    script(modal);
  });
  timer->start();
  return timer;
}

TBeepCounter::TBeepCounter() {
  SetBeepForTesting([this] { ++count; });
}

// Clears the hook the constructor set.
TBeepCounter::~TBeepCounter() { SetBeepForTesting({}); }
