// The main window of the windowed program: the event list, status bar, address banner, menus
// and tray icon, and the widgets the scheduler core reports to (TWindowedView).
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <array>
#include <exception>
#include <map>
#include <string>

#include "desktop/msgbox.h"
#include "engine/records.h"
#include "engine/scheduler.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTreeWidget;
class QTreeWidgetItem;
class TForm1;
class TrayHostWatch;

// The windowed policy, with the window's own way of telling a file fault.
class TFormPolicy : public TWindowedPolicy {
 public:
  explicit TFormPolicy(TForm1 &form);
  void FileFault(const std::string &text) override;

 private:
  TForm1 &form_;
};

// A fault that lasts is told once, then again only after an hour (the scheduler's clock);
// a different fault is told at once, also while the first one lasts.
class TFaultGate {
 public:
  bool Tell(const std::string &text);
  void Forget() { told_.clear(); }

 private:
  std::map<std::string, double> told_;  // each fault held back, and when it was told
};

class TForm1 : public QMainWindow, public TWindowedView {
  Q_OBJECT

 public:
  explicit TForm1(QWidget *parent = nullptr);
  ~TForm1() override;

  // The start-up sequence for the program folder `programDir`. False when velk.ini or
  // velk.dat cannot be read: the error has been shown, lock.dat is gone and the program must
  // end without saving anything.
  bool FormCreate(const std::string &programDir);
  // Shows the window, or starts minimised (into the tray when there is one).
  void ShowAtStart();

  // A close asked from outside (SIGTERM, SIGINT, SIGHUP): the program is terminating, so the
  // window closes even when minimising would be the rule; during a run, once the run ends.
  void RequestTerminate();

  // A file fault the scheduler outlived (a system text): appended to status panel 1.
  void FileFault(const std::string &text);

  // Whether the tray icon lives with a StatusNotifier host on D-Bus rather than in an XEmbed
  // tray; decided when the icon is made, as Qt decides which tray to use.
  bool StatusNotifierTray = false;
  // Makes and shows the tray icon: at start-up when a tray host is there, else when one
  // appears. Until then there is no icon and minimising leaves the window an icon.
  void CreateTrayIcon();
  // A window hidden in a tray whose host has ended comes back minimised, as without a tray.
  void TrayHostMayHaveGone();

  // The scheduler's state: 0 idle, 0xFFFF watching, n > 0 event n - 1 running.
  int32_t &Busy() { return scheduler_.Busy; }
  bool ExitRequested = false;

  // --- Event list operations (index into EventList and the rows) ---
  void AddEventRow(int index);
  void RefreshEventRow(int index) override;
  void RefreshNextRun(int index) override;
  void UpdateStatusIcon(int index) override;
  // The rows' check boxes into Enabled, for the events not waiting for a run-now start.
  void StoreRowChecks();

  // The ID for a new event (Add, Copy), or -1 after a warning when all 256 IDs are taken.
  int FreeEventIDOrWarn();

  // --- Commands of the menus ---
  void A1Click();
  void Edit1Click();
  void Copy1Click();
  void Delete1Click();
  void N8Click();
  void Execute1Click();
  void Refresh1Click();
  void Property1Click();
  void Exit1Click();
  void S1Click();
  void V1Click();
  void C1Click();
  void Help2Click();
  void About1Click();
  void CoolTrayIcon1DblClick();

  // One tick of the 5-second timer; no exception leaves it.
  void Timer1Timer();

  // --- TWindowedView ---
  bool RowChecked(int index) override;
  void SetRowIcon(int index, int icon) override;
  void RepaintList() override;
  void DisableMenu() override;
  void EnableMenu() override;
  std::string Caption() override { return caption_; }
  void SetCaption(const std::string &text) override;
  std::string Panel(int panel) override;
  void SetPanel(int panel, const std::string &text) override;
  std::string AddressView() override { return address_; }
  std::string TrayHint() const { return trayHint_; }
  void SetAddressView(const std::string &text) override;
  void SetTrayHint(const std::string &text) override;
  void ProcessMessages() override;
  void Beep() override;
  bool ClosePending() override { return closePending_; }
  void PostStatusText(const std::string &text) override;
  void PostActivity(const std::string &text) override;

  // Widgets, for the tests and the screenshots.
  QTreeWidget *ListView1 = nullptr;
  QLabel *IP_View = nullptr;
  std::array<QLabel *, 2> StatusPanels{};
  QMenu *PopupMenu1 = nullptr;
  QMenu *PopupMenu2 = nullptr;
  // Null until a tray host has been seen.
  QSystemTrayIcon *CoolTrayIcon1 = nullptr;
  QTimer Timer1;
  // The row's icon number, or -1.
  int RowIcon(int index) const;
  // The actions that the scheduler disables during a run.
  QList<QAction *> EventActions() const { return eventActions_; }
  QAction *FindAction(const char *objectName) const;

 signals:
  // The window has closed for good: the program ends.
  void Closed();

 protected:
  bool event(QEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void changeEvent(QEvent *event) override;

 private:
  bool FormCloseQuery();
  void FormClose();
  void BuildWidgets();
  void BuildMenus();
  // Makes the icon now when a tray host is there, else waits for one.
  void WatchForTray();
  // Whether the host of the kind that holds the icon is there now.
  bool TrayReady();
  // Whether minimising hides the window in the tray now: only where the icon is, and never while
  // a modal dialog is open (the dialog would be left without its owner, and an XEmbed icon
  // takes no clicks then).
  bool MayHideInTray();
  // The window is hidden in the tray (not closed, not merely minimised).
  bool HiddenInTray() const;
  void TrayActivated(int reason);
  // Minimises into the tray when there is one, else to an icon.
  void MinimizeWindow();
  // Shows the window hidden in the tray as an icon.
  void ShowFromTrayMinimized();
  // A modal dialog comes forward with the window, as an owned dialog follows its owner.
  void BringModalForward();
  QTreeWidgetItem *Row(int index) const;
  // Index of the selected row, or -1.
  int SelectedIndex() const;
  // Runs a command; an exception is shown instead of leaving the Qt slot.
  template <typename F>
  void Guarded(F &&command);
  // Error boxes for system texts (exception texts: UTF-8, not Shift-JIS).
  void ShowError(const std::string &nativeText);
  void ShowTickError(const std::string &nativeText);
  QAction *AddAction(QMenu *menu, const char *name, const char *text, void (TForm1::*handler)());

  TFormPolicy policy_{*this};
  TWindowedScheduler scheduler_{policy_};
  std::array<QIcon, 6> icons_;
  QList<QAction *> eventActions_;
  // What the caption, panels, banner and tray hint show, in Shift-JIS as the core wrote it.
  std::string caption_ = "Velk";
  std::array<std::string, 2> panels_;
  std::string address_;
  std::string trayHint_;
  // Watches the tray hosts: for the icon while there is none, then for the end of its host.
  TrayHostWatch *trayWatch_ = nullptr;
  // The window left the tray because a modal dialog opened; it goes back when the dialog ends.
  bool outForDialog_ = false;
  TFaultGate fileFaults_;
  TFaultGate tickErrors_;
  // The tick has run an address check or an event (the menus were disabled for it).
  bool tickWorked_ = false;
  bool terminating_ = false;
  bool closePending_ = false;
  bool closed_ = false;
  bool errorBoxOpen_ = false;

  friend class TTimerPause;
};

template <typename F>
void TForm1::Guarded(F &&command) {
  try {
    command();
  } catch (...) {
    ShowError(ExceptionText(std::current_exception()));
  }
}

// Stops the 5-second timer while a box or dialog is open, and starts it again afterwards
// unless the window has closed meanwhile.
class TTimerPause {
 public:
  explicit TTimerPause(TForm1 &form) : form_(form), wasActive_(form.Timer1.isActive()) { form.Timer1.stop(); }
  ~TTimerPause() {
    if (wasActive_ && !form_.closed_) form_.Timer1.start();
  }
  TTimerPause(const TTimerPause &) = delete;
  TTimerPause &operator=(const TTimerPause &) = delete;

 private:
  TForm1 &form_;
  bool wasActive_;
};
