// The main window: widgets, menus, tray icon, start-up, close rules and the scheduler binding.
// The list rows are in EventRows.cpp, the menu commands in ListCommands.cpp.
#include "desktop/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <cstdlib>

#include "desktop/eventnames.h"
#include "desktop/lockfile.h"
#include "desktop/msgbox.h"
#include "desktop/pictures.h"
#include "desktop/sjislimit.h"
#include "desktop/sjistext.h"
#include "desktop/trayhost.h"
#include "engine/evdat.h"
#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/settings.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/profile.h"

namespace {

constexpr int kTickMs = 5000;

// A lasting fault is told again after this long (days).
constexpr double kFaultRepeatAfter = 1.0 / 24;

// [Window] Left/Top: an integer, else the default position.
int WindowCoordinate(const char *key) {
  std::string text;
  ReadIniString("Window", key, "100", IniPath, 129, text);
  char *end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || value < -100000 || value > 100000) return 100;
  return static_cast<int>(value);
}

}  // namespace

TFormPolicy::TFormPolicy(TForm1 &form) : TWindowedPolicy(form), form_(form) {}

void TFormPolicy::FileFault(const std::string &text) { form_.FileFault(text); }

bool TFaultGate::Tell(const std::string &text) {
  const double now = Now();
  // Two lasting faults come in turns (both saves are retried on every tick): each is held
  // back on its own. A clock set back frees them too.
  std::erase_if(told_, [now](const auto &fault) {
    return now < fault.second || now - fault.second >= kFaultRepeatAfter;
  });
  return told_.emplace(text, now).second;
}

TForm1::TForm1(QWidget *parent) : QMainWindow(parent), icons_(StatusIcons()) {
  setWindowTitle(FromSjis(caption_));
  setWindowIcon(ProgramIcon());
  resize(498, 264);
  BuildWidgets();
  BuildMenus();
  Timer1.setInterval(kTickMs);
  connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
}

TForm1::~TForm1() = default;

void TForm1::BuildWidgets() {
  auto *central = new QWidget(this);
  auto *layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The banner: the picture, and the last known global address on the right.
  auto *banner = new QFrame(central);
  banner->setObjectName(QStringLiteral("Panel1"));
  banner->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  banner->setFixedHeight(38);
  banner->setAutoFillBackground(true);
  QPalette white = banner->palette();
  white.setColor(QPalette::Window, Qt::white);
  banner->setPalette(white);
  auto *bannerLayout = new QHBoxLayout(banner);
  bannerLayout->setContentsMargins(1, 1, 12, 1);
  auto *image = new QLabel(banner);
  image->setObjectName(QStringLiteral("Image1"));
  image->setPixmap(BannerPicture(240, 34));
  bannerLayout->addWidget(image);
  bannerLayout->addStretch(1);
  IP_View = new QLabel(banner);
  IP_View->setObjectName(QStringLiteral("IP_View"));
  IP_View->setTextFormat(Qt::PlainText);
  QFont addressFont = IP_View->font();
  addressFont.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                           QStringLiteral("IPAGothic"), QStringLiteral("sans-serif")});
  addressFont.setBold(true);
  IP_View->setFont(addressFont);
  QPalette grey = IP_View->palette();
  grey.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  IP_View->setPalette(grey);
  bannerLayout->addWidget(IP_View);
  layout->addWidget(banner);

  ListView1 = new QTreeWidget(central);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setColumnCount(5);
  ListView1->setHeaderLabels({FromSjis("イベント"), FromSjis("タイプ"), FromSjis("頻度"),
                              FromSjis("スケジュール"), FromSjis("次回予定")});
  // The kind column is 5 pixels wide: practically hidden. The frequency column is wide enough
  // for "IPアドレス変化時" in the program's font; the event column gives up what that takes.
  ListView1->header()->setMinimumSectionSize(5);
  const int frequency =
      std::max(85, ListView1->fontMetrics().horizontalAdvance(FromSjis(FrequencyName(5))) + 16);
  const int widths[5] = {std::max(150, 200 - (frequency - 85)), 5, frequency, 80, 100};
  for (int c = 0; c < 5; ++c) ListView1->setColumnWidth(c, widths[c]);
  ListView1->setRootIsDecorated(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setItemsExpandable(false);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setAllColumnsShowFocus(true);
  ListView1->setSortingEnabled(false);
  ListView1->header()->setSectionsClickable(false);
  ListView1->header()->setSectionsMovable(false);
  ListView1->header()->setStretchLastSection(false);
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ListView1, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint &at) { PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at)); });
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { Guarded([this] { Edit1Click(); }); });
  layout->addWidget(ListView1, 1);
  setCentralWidget(central);

  // Panel 0: the result of the last run; panel 1: the current activity.
  for (int i = 0; i < 2; ++i) {
    StatusPanels[i] = new QLabel;
    StatusPanels[i]->setTextFormat(Qt::PlainText);
    StatusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusPanels[i]->setMinimumWidth(1);
    StatusPanels[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  StatusPanels[0]->setObjectName(QStringLiteral("StatusPanel0"));
  StatusPanels[1]->setObjectName(QStringLiteral("StatusPanel1"));
  StatusPanels[0]->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  StatusPanels[0]->setFixedWidth(300);
  auto *panels = new QWidget(this);
  auto *panelLayout = new QHBoxLayout(panels);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  panelLayout->setSpacing(2);
  panelLayout->addWidget(StatusPanels[0]);
  panelLayout->addWidget(StatusPanels[1], 1);
  statusBar()->addWidget(panels, 1);
  SetPanel(0, "Ver.");
}

QAction *TForm1::AddAction(QMenu *menu, const char *name, const char *text, void (TForm1::*handler)()) {
  auto *action = new QAction(FromSjis(text), this);
  action->setObjectName(QString::fromLatin1(name));
  connect(action, &QAction::triggered, this,
          [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
  menu->addAction(action);
  return action;
}

void TForm1::BuildMenus() {
  QMenu *events = menuBar()->addMenu(FromSjis("イベント(&E)"));
  QAction *a1 = AddAction(events, "A1", "追加(&A)...", &TForm1::A1Click);
  a1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  QAction *edit1 = AddAction(events, "Edit1", "編集(&T)...", &TForm1::Edit1Click);
  edit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  QAction *copy1 = AddAction(events, "Copy1", "コピー(&C)", &TForm1::Copy1Click);
  copy1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  QAction *delete1 = AddAction(events, "Delete1", "削除(&D)...", &TForm1::Delete1Click);
  delete1->setShortcut(QKeySequence(Qt::Key_Delete));
  QAction *n8 = AddAction(events, "N8", "上へ移動(&U)", &TForm1::N8Click);
  events->addSeparator();
  QAction *execute1 = AddAction(events, "Execute1", "今すぐ実行(&E)", &TForm1::Execute1Click);
  // Listed first, the keypad key names the item "Enter".
  execute1->setShortcuts({QKeySequence(Qt::Key_Enter), QKeySequence(Qt::Key_Return)});
  events->addSeparator();
  AddAction(events, "Refresh1", "最新の情報に更新(&R)", &TForm1::Refresh1Click);
  QAction *property1 = AddAction(events, "Property1", "プロパティ(&P)", &TForm1::Property1Click);
  events->addSeparator();
  AddAction(events, "Exit1", "終了(&X)", &TForm1::Exit1Click);

  QMenu *options = menuBar()->addMenu(FromSjis("オプション(&O)"));
  AddAction(options, "S1", "環境設定(&S)...", &TForm1::S1Click);
  QMenu *logs = menuBar()->addMenu(FromSjis("ログ(&L)"));
  AddAction(logs, "V1", "ログを見る(&V)", &TForm1::V1Click);
  AddAction(logs, "C1", "ログをクリアする(&C)", &TForm1::C1Click);
  QMenu *help = menuBar()->addMenu(FromSjis("ヘルプ(&H)"));
  AddAction(help, "Help2", "ヘルプページを開く(&H)...", &TForm1::Help2Click);
  help->addSeparator();
  AddAction(help, "About1", "バージョン情報(&A)...", &TForm1::About1Click);

  PopupMenu1 = new QMenu(this);
  QAction *n2 = AddAction(PopupMenu1, "N2", "追加...", &TForm1::A1Click);
  QAction *copy2 = AddAction(PopupMenu1, "Copy2", "コピー", &TForm1::Copy1Click);
  QAction *delete3 = AddAction(PopupMenu1, "Delete3", "削除...", &TForm1::Delete1Click);
  QAction *n12 = AddAction(PopupMenu1, "N12", "上へ移動", &TForm1::N8Click);
  PopupMenu1->addSeparator();
  QAction *n4 = AddAction(PopupMenu1, "N4", "今すぐ実行", &TForm1::Execute1Click);
  PopupMenu1->addSeparator();
  QAction *property2 = AddAction(PopupMenu1, "Property2", "プロパティ", &TForm1::Property1Click);
  eventActions_ = {a1, edit1, copy1,   delete1, n8, execute1, property1,
                   n2, copy2, delete3, n12,     n4, property2};

  PopupMenu2 = new QMenu(this);
  AddAction(PopupMenu2, "O1", "ウインドウを開く(&O)", &TForm1::CoolTrayIcon1DblClick);
  AddAction(PopupMenu2, "L2", "ログを見る(&V)", &TForm1::V1Click);
  PopupMenu2->addSeparator();
  AddAction(PopupMenu2, "Exit2", "終了(&X)", &TForm1::Exit1Click);

  trayHint_ = caption_;
}

void TForm1::WatchForTray() {
  trayWatch_ = new TrayHostWatch(QDBusConnection::sessionBus(), this);
  connect(trayWatch_, &TrayHostWatch::HostAppeared, this, &TForm1::CreateTrayIcon);
  connect(trayWatch_, &TrayHostWatch::HostMayHaveGone, this, &TForm1::TrayHostMayHaveGone);
  if (trayWatch_->HostPresent()) CreateTrayIcon();
}

void TForm1::CreateTrayIcon() {
  // A host that returns gets the icon from Qt itself (it re-registers with a new watcher and
  // docks in a new XEmbed tray).
  if (CoolTrayIcon1 || closed_) return;
  // Asked right before the icon is made, when Qt makes the same choice.
  StatusNotifierTray = StatusNotifierHostPresent();
  CoolTrayIcon1 = new QSystemTrayIcon(ProgramIcon(), this);
  CoolTrayIcon1->setContextMenu(PopupMenu2);
  SetTrayHint(trayHint_);
  connect(CoolTrayIcon1, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { TrayActivated(reason); });
  CoolTrayIcon1->show();
}

void TForm1::TrayHostMayHaveGone() {
  if (HiddenInTray() && !TrayReady()) {
    outForDialog_ = false;
    ShowFromTrayMinimized();
  }
}

void TForm1::TrayActivated(int reason) {
  // A StatusNotifier host reports every click as Trigger and never a double click.
  if (reason == QSystemTrayIcon::DoubleClick || (reason == QSystemTrayIcon::Trigger && StatusNotifierTray))
    CoolTrayIcon1DblClick();
}

QAction *TForm1::FindAction(const char *objectName) const {
  return findChild<QAction *>(QString::fromLatin1(objectName));
}

// --- Start-up and close ---

bool TForm1::FormCreate(const std::string &programDir) {
  SetAppDir(programDir);
  CreateLockFile();
  try {
    move(WindowCoordinate("Left"), WindowCoordinate("Top"));
    std::string minimize;
    ReadIniString("Option", "Minimize", "0", IniPath, 129, minimize);
    StartMinimized = TrimBlanks(minimize) == "1";
    LoadSettings(IniPath);
    ProtectInterval = Settings.EventInterval / 1440.0;
    Scheduler.IPCheckCountdown = 0;
    LoadEvents(EventsPath);
  } catch (...) {
    // A list that could not be read must never be replaced by an empty one: end unsaved.
    DeleteLockFile();
    SystemErrorBox(nullptr, "ファイルを読み込めないため終了します", ExceptionText(std::current_exception()));
    return false;
  }
  for (size_t i = 0; i < EventList.size(); ++i) AddEventRow(static_cast<int>(i));
  SetPanel(0, "Velk/1.62");
  ExitRequested = false;
  SetAddressView("");
  Busy() = 0;
  Timer1.start(kTickMs);
  QueueStartupEvents(policy_);
  WatchForTray();
  return true;
}

bool TForm1::TrayReady() {
  // A tray host may come or go while the program runs: ask each time, and about the kind that
  // holds the icon (Qt's isSystemTrayAvailable() answers for XEmbed even when its icon is a
  // StatusNotifier item).
  return CoolTrayIcon1 && CoolTrayIcon1->isVisible() && trayWatch_ &&
         trayWatch_->HostPresent(StatusNotifierTray ? TrayKind::StatusNotifier : TrayKind::XEmbed);
}

bool TForm1::MayHideInTray() { return !QApplication::activeModalWidget() && TrayReady(); }

bool TForm1::HiddenInTray() const { return CoolTrayIcon1 && !closed_ && isHidden(); }

void TForm1::ShowAtStart() {
  if (!StartMinimized) {
    show();
  } else if (!MayHideInTray()) {
    showMinimized();
  } else {
    // The window starts hidden in the tray. Its native window is made all the same, so that it
    // hears of a modal dialog opening (WindowBlocked) like a window that has been shown.
    winId();
  }
}

void TForm1::MinimizeWindow() {
  if (MayHideInTray())
    hide();
  else
    showMinimized();
}

void TForm1::ShowFromTrayMinimized() {
  MapNextAsIcon(windowHandle());
  showMinimized();
}

bool TForm1::event(QEvent *event) {
  if (event->type() == QEvent::WindowBlocked && HiddenInTray()) {
    // A dialog opened while the window is in the tray (the tray menu's log, an error box): the
    // window waits minimised beside it, where it can be reached whatever the tray does.
    outForDialog_ = true;
    ShowFromTrayMinimized();
  } else if (event->type() == QEvent::WindowUnblocked && outForDialog_) {
    outForDialog_ = false;
    if (isMinimized() && MayHideInTray()) hide();
  }
  return QMainWindow::event(event);
}

void TForm1::changeEvent(QEvent *event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  if (isMinimized()) {
    // Minimised windows go into the tray; without one they stay an icon, so they can come back.
    if (MayHideInTray())
      QTimer::singleShot(0, this, [this] {
        if (isMinimized() && MayHideInTray()) hide();
      });
  } else if (static_cast<QWindowStateChangeEvent *>(event)->oldState() & Qt::WindowMinimized) {
    outForDialog_ = false;
    BringModalForward();
  }
}

void TForm1::BringModalForward() {
  QWidget *modal = QApplication::activeModalWidget();
  if (!modal) return;
  // Every open modal dialog, the ones below the top one too.
  for (QWidget *window : QApplication::topLevelWidgets())
    if (window != this && window->isVisible() && window->isModal() && window->isMinimized())
      window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  modal->raise();
  modal->activateWindow();
}

void TForm1::CoolTrayIcon1DblClick() {
  outForDialog_ = false;
  showNormal();
  raise();
  activateWindow();
  BringModalForward();
}

void TForm1::RequestTerminate() {
  terminating_ = true;
  // The run in progress would go on after lock.dat is gone: close when it has ended.
  if (Busy() != 0)
    closePending_ = true;
  else
    close();
}

bool TForm1::FormCloseQuery() {
  if (terminating_ && Busy() == 0) return true;
  if (Scheduler.DialState > 0 || Busy() > 0) {
    DesktopBeep();
    ExitRequested = false;
    return false;
  }
  if (!ExitRequested && StartMinimized && QGuiApplication::applicationState() == Qt::ApplicationActive) {
    MinimizeWindow();
    return false;
  }
  return true;
}

void TForm1::FormClose() {
  Timer1.stop();
  for (size_t i = 0; i < EventList.size(); ++i)
    EventList[i]->Enabled = RowChecked(static_cast<int>(i)) ? 1 : 0;
  try {
    const QPoint at = pos();
    WritePrivateProfileString("Window", "Left", std::to_string(at.x()).c_str(), IniPath);
    WritePrivateProfileString("Window", "Top", std::to_string(at.y()).c_str(), IniPath);
  } catch (const std::exception &) {
    // The position is a convenience; the close goes on.
  }
  // lock.dat goes only after the end of the program has saved the events (program.cpp): a
  // service tick in between would load the old list.
}

void TForm1::closeEvent(QCloseEvent *event) {
  if (closed_) {
    event->accept();
    return;
  }
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  FormClose();
  closed_ = true;
  event->accept();
  if (CoolTrayIcon1) CoolTrayIcon1->hide();
  emit Closed();
}

// --- The tick ---

void TForm1::Timer1Timer() {
  tickWorked_ = false;
  try {
    scheduler_.Tick();
    // A tick that did its work again without the error has cured it: a recurrence is news.
    if (tickWorked_) tickErrors_.Forget();
  } catch (...) {
    ShowTickError(ExceptionText(std::current_exception()));
  }
  if (closePending_ && Busy() == 0) {
    closePending_ = false;
    close();
  }
}

void TForm1::ShowTickError(const std::string &nativeText) {
  // The core has reset Busy; the run's menus and its icon must come back too.
  EnableMenu();
  try {
    if (Scheduler.DialState != 1)
      for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        if (RowIcon(i) == IconRunning) UpdateStatusIcon(i);
  } catch (...) {
    // Already reporting a failure: the icon may stay as it is.
  }
  if (!Panel(1).ends_with("Error!")) SetPanel(1, Panel(1) + "Error!");
  SetCaption(NativeToSjis(nativeText));
  // The same failure on every tick gets one box (again after an hour, or once cured), and
  // boxes never pile up.
  if (errorBoxOpen_ || !tickErrors_.Tell(nativeText)) return;
  QTimer::singleShot(0, this, [this, nativeText] { ShowError(nativeText); });
}

void TForm1::ShowError(const std::string &nativeText) {
  errorBoxOpen_ = true;
  SystemErrorBox(this, "", nativeText);
  errorBoxOpen_ = false;
}

void TForm1::FileFault(const std::string &text) {
  if (fileFaults_.Tell(text)) SetPanel(1, Panel(1) + " " + NativeToSjis(text));
}

// --- TWindowedView ---

void TForm1::RepaintList() { ListView1->viewport()->repaint(); }

void TForm1::DisableMenu() {
  tickWorked_ = true;
  for (QAction *action : eventActions_) action->setEnabled(false);
}

void TForm1::EnableMenu() {
  for (QAction *action : eventActions_) action->setEnabled(true);
}

void TForm1::SetCaption(const std::string &text) {
  caption_ = text;
  // "[*]" is Qt's modified-marker placeholder; doubled, it shows as itself.
  setWindowTitle(FromSjis(text).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")));
}

std::string TForm1::Panel(int panel) { return panel == 0 || panel == 1 ? panels_[panel] : std::string(); }

void TForm1::SetPanel(int panel, const std::string &text) {
  if (panel != 0 && panel != 1) return;
  panels_[panel] = text;
  StatusPanels[panel]->setText(FromSjis(text));
}

void TForm1::SetAddressView(const std::string &text) {
  address_ = text;
  IP_View->setText(FromSjis(text));
}

void TForm1::SetTrayHint(const std::string &text) {
  trayHint_ = text;
  if (CoolTrayIcon1) CoolTrayIcon1->setToolTip(TrayToolTip(FromSjis(text), StatusNotifierTray));
}

void TForm1::ProcessMessages() { QCoreApplication::processEvents(); }

void TForm1::Beep() { DesktopBeep(); }

void TForm1::PostStatusText(const std::string &text) {
  QMetaObject::invokeMethod(
      this, [this, text] { SetPanel(0, text); }, Qt::QueuedConnection);
}

void TForm1::PostActivity(const std::string &text) {
  // Appended when it arrives, to whatever the panel shows then.
  QMetaObject::invokeMethod(
      this, [this, text] { SetPanel(1, Panel(1) + text); }, Qt::QueuedConnection);
}
