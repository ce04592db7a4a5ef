#include "desktop/program.h"

#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QTranslator>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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
// The platform's messages while the QApplication is made: the reason of a failure, else passed on.
struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};
std::vector<HeldMessage> g_platformMessages;
std::mutex g_startupLock;

bool PlatformMessage(const QMessageLogContext &context) {
  return context.category && std::string_view(context.category).starts_with("qt.qpa");
}

// The plug-in loader's own category: which plug-ins it could not find or load.
bool LoaderMessage(const HeldMessage *message) { return message->category == "qt.qpa.plugin"; }

// Why the platform failed, from the held messages; debug lines (QT_LOGGING_RULES) say nothing
// of it. Each platform tried (WAYLAND_DISPLAY set: "wayland", then "xcb") ends with the loader's
// line that it could not be found or loaded; the last attempt is the platform wanted last, and
// its own reason ("could not connect to display"), when it gave one, comes right before that
// line.
const HeldMessage *FailureReason() {
  std::vector<const HeldMessage *> said;
  for (const HeldMessage &message : g_platformMessages)
    if (message.type != QtDebugMsg) said.push_back(&message);
  auto last = std::find_if(said.rbegin(), said.rend(), LoaderMessage);
  if (last == said.rend()) return said.empty() ? nullptr : said.back();
  auto before = std::next(last);
  return before != said.rend() && !LoaderMessage(*before) ? *before : *last;
}

// Qt ends with a fatal message (an abort) when its platform cannot start: DISPLAY names a display
// no server holds, the platform named in QT_QPA_PLATFORM does not exist. Its platform messages
// say why; the fatal one ("no Qt platform plugin could be initialized", reinstalling may fix it)
// reads like a broken installation. Velk says why in one line and ends like a program without
// a display.
void StartupMessages(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  std::lock_guard<std::mutex> lock(g_startupLock);
  if (type != QtFatalMsg) {
    if (PlatformMessage(context))
      g_platformMessages.push_back({type, context.category, message});
    else if (g_qtMessages)
      g_qtMessages(type, context, message);
    return;
  }
  const HeldMessage *held = FailureReason();
  const QString reason = held ? held->text : message.section(QLatin1Char('\n'), 0, 0);
  std::fprintf(stderr,
               "velk: the windowed program cannot start: %s\n"
               "Run `velk -service` for the service without windows.\n",
               reason.toLocal8Bit().constData());
  std::fflush(stderr);
  ::_exit(1);
}

// After a good start the held messages go where Qt's messages go.
void EndStartupMessages() {
  qInstallMessageHandler(g_qtMessages);
  std::vector<HeldMessage> held;
  {
    std::lock_guard<std::mutex> lock(g_startupLock);
    held.swap(g_platformMessages);
  }
  for (const HeldMessage &message : held) {
    QMessageLogContext context;
    context.category = message.category.c_str();
    if (g_qtMessages) g_qtMessages(message.type, context, message.text);
  }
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
  EndStartupMessages();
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
