#include "desktop/program.h"

#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "desktop/MainWindow.h"
#include "desktop/closesignals.h"
#include "desktop/lockfile.h"
#include "desktop/msgbox.h"
#include "engine/evdat.h"
#include "engine/wincmd.h"
#include "platform/file.h"
#include "platform/kernelobj.h"
#include "platform/winsock.h"

namespace {

QtMessageHandler g_qtMessages = nullptr;

// Qt ends with a fatal message (an abort) when it cannot open the display, also when DISPLAY
// names one that no server holds: say so and end like a program without a display.
void StartupMessages(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  if (type != QtFatalMsg) {
    if (g_qtMessages) g_qtMessages(type, context, message);
    return;
  }
  const char *display = std::getenv("DISPLAY");
  std::fprintf(stderr,
               "velk: the display cannot be opened (DISPLAY=%s); the windowed program needs one.\n"
               "Run `velk -service` for the service without windows.\n",
               display ? display : "");
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace

void UseProgramFont() {
  // One family for Latin and kana alike; "MS UI Gothic" where it exists.
  QFont font = QApplication::font();
  font.setFamilies({QStringLiteral("MS UI Gothic"), QStringLiteral("IPAGothic"), QStringLiteral("IPAPGothic"),
                    QStringLiteral("Noto Sans CJK JP"), QStringLiteral("sans-serif")});
  font.setPixelSize(12);
  QApplication::setFont(font);
}

QTranslator *InstallQtTranslations(const QString &folder) {
  auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
  const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
  if (!translator->load(QStringLiteral("qtbase_ja"), from) ||
      !QCoreApplication::installTranslator(translator.get()))
    return nullptr;
  return translator.release();
}

bool DesktopPump() {
  QCoreApplication::processEvents();
  return true;
}

bool EndWindowedProgram() {
  bool saved = true;
  try {
    SaveAndFreeEvents();
  } catch (...) {
    const std::string text = ExceptionText(std::current_exception());
    std::fprintf(stderr, "velk: the events could not be saved: %s\n", text.c_str());
    SystemErrorBox(nullptr, "イベントを保存できませんでした", text);
    saved = false;
  }
  DeleteLockFile();
  return saved;
}

int RunWindowedProgram(int argc, char **argv) {
  g_qtMessages = qInstallMessageHandler(StartupMessages);
  QApplication app(argc, argv);
  qInstallMessageHandler(g_qtMessages);
  NamedMutex instance;
  if (instance.Create("Tamrel_Velk") == NamedMutex::AlreadyExists) {
    ShowMessageBox(nullptr, "すでに起動しています", "Velk", TBoxIcon::Error);
    return 0;
  }
  QApplication::setApplicationName(QStringLiteral("Velk"));
  QApplication::setQuitOnLastWindowClosed(false);
  UseProgramFont();
  InstallQtTranslations();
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
  if (!EndWindowedProgram()) rc = 1;
  FreeSharedBuffers();
  return rc;
}
