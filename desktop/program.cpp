#include "desktop/program.h"

#include <QApplication>
#include <QFont>
#include <cstdio>
#include <cstdlib>

#include "desktop/MainWindow.h"
#include "desktop/closesignals.h"
#include "desktop/lockfile.h"
#include "desktop/msgbox.h"
#include "engine/evdat.h"
#include "engine/wincmd.h"
#include "platform/file.h"
#include "platform/kernelobj.h"
#include "platform/winsock.h"

void UseProgramFont() {
  // One family for Latin and kana alike; "MS UI Gothic" where it exists.
  QFont font = QApplication::font();
  font.setFamilies({QStringLiteral("MS UI Gothic"), QStringLiteral("IPAGothic"), QStringLiteral("IPAPGothic"),
                    QStringLiteral("Noto Sans CJK JP"), QStringLiteral("sans-serif")});
  font.setPixelSize(12);
  QApplication::setFont(font);
}

bool DesktopPump() {
  QCoreApplication::processEvents();
  return true;
}

int RunWindowedProgram(int argc, char **argv) {
  QApplication app(argc, argv);
  NamedMutex instance;
  if (instance.Create("Tamrel_Velk") == NamedMutex::AlreadyExists) {
    ShowMessageBox(nullptr, "すでに起動しています", "Velk", TBoxIcon::Error);
    return 0;
  }
  QApplication::setApplicationName(QStringLiteral("Velk"));
  QApplication::setQuitOnLastWindowClosed(false);
  UseProgramFont();
  WSAStartup();
  SetPumpHook(&DesktopPump);
  // Qt ends the process with exit() when the X server goes away: lock.dat must not stay behind
  // (the service would pause until the next windowed run). Nothing is saved there: a run may be
  // half-way.
  std::atexit(DeleteLockFile);

  int rc = 0;
  {
    TForm1 form;
    if (!form.FormCreate(ProgramDir())) {
      FreeEvents();
      SetPumpHook(nullptr);
      return 1;
    }
    QObject::connect(&form, &TForm1::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    InstallCloseSignals(&form, [&form] { form.RequestTerminate(); });
    form.ShowAtStart();
    rc = app.exec();
  }
  SetPumpHook(nullptr);
  try {
    SaveAndFreeEvents();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "velk: the events could not be saved: %s\n", e.what());
    rc = 1;
  }
  FreeSharedBuffers();
  return rc;
}
