#include "desktop/program.h"

#include <QApplication>
#include <QMainWindow>

#include "desktop/sjistext.h"

// A placeholder window until the main window is built.
int RunWindowedProgram(int argc, char **argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(FromSjis("Velk"));
  window.resize(498, 264);
  window.show();
  return app.exec();
}
