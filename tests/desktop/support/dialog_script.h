// Driving modal dialogs from a test: message boxes are recorded and answered, and a script
// runs on a dialog once it is open, from inside its modal loop.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

// Every message box that opens while this object lives is recorded and closed with its
// default button ("OK", or "はい(&Y)" in a Yes/No box), or with "いいえ(&N)" when sayNo.
class TBoxRecorder {
 public:
  struct Box {
    QString title, text;
    QMessageBox::Icon icon;
    std::vector<QString> dialogsBehind;  // titles of the other dialogs shown with the box
    QSize size;                          // as shown
  };
  explicit TBoxRecorder(bool sayNo = false);
  ~TBoxRecorder();
  TBoxRecorder(const TBoxRecorder &) = delete;
  TBoxRecorder &operator=(const TBoxRecorder &) = delete;
  std::vector<Box> boxes;

 private:
  QTimer timer_;
};

// Runs `script` once on the first modal widget `match` accepts, from the event loop. The
// returned timer watches until then; deleting it cancels the script.
QTimer *WhenModal(std::function<bool(QWidget *)> match, std::function<void(QWidget *)> script);

template <typename T>
QTimer *WhenDialogOpens(std::function<void(T *)> script) {
  return WhenModal([](QWidget *w) { return dynamic_cast<T *>(w) != nullptr; },
                   [script = std::move(script)](QWidget *w) { script(dynamic_cast<T *>(w)); });
}

// Counts the standard beeps while it lives.
class TBeepCounter {
 public:
  TBeepCounter();
  ~TBeepCounter();
  int count = 0;
};
