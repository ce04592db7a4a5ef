// The two ticks (windowed timer and service thread), the rules and sinks of both modes, and the
// dial-up notifiers.
#include "engine/scheduler.h"

#include <atomic>

#include "engine/dial.h"
#include "engine/dialwait.h"
#include "engine/evdat.h"
#include "engine/filefault.h"
#include "engine/global.h"
#include "engine/settings.h"
#include "platform/clock.h"
#include "platform/file.h"

const TModeRules WindowedRules = {
    "が実行されました。",
    "+++ Velk Event Message +++",
    "+++ Velk Event Error!! +++",
    TLastIPRule::MatchKnownAddress,
    false,
    false,
    false,
    false,
};

const TModeRules ServiceRules = {
    "が実行されました",
    "+++ Velk Service Event Messages +++",
    "+++ Velk Service Event Error!! +++",
    TLastIPRule::FirstFound,
    true,
    true,
    true,
    true,
};

int32_t ServicePhase = -1;
TSharedText ServiceStatusText;

namespace {

constexpr int32_t kBusyWatching = 0xFFFF;

// The policy each notifier reports to; set while the mode's scheduler exists.
std::atomic<TSchedulerPolicy *> g_windowedDialPolicy{nullptr};
std::atomic<TSchedulerPolicy *> g_serviceDialPolicy{nullptr};

// Written by the windowed program as the logs are: only a regular file there counts.
bool LockFileExists() { return !AppDir.empty() && PlainFileExists(AppDir + "lock.dat"); }

// Saves that failed and are written again on the next tick.
bool g_eventsSaveBooked = false;
bool g_iniSaveBooked = false;

// Restores a busy state when a step leaves by an exception, so the scheduler is not stuck.
class TBusyScope {
 public:
  TBusyScope(int32_t &busy, int32_t value) : busy_(busy) { busy_ = value; }
  ~TBusyScope() { busy_ = 0; }
  TBusyScope(const TBusyScope &) = delete;
  TBusyScope &operator=(const TBusyScope &) = delete;

 private:
  int32_t &busy_;
};

// Step shared by both ticks: one tick of the pause after a run. True when the tick ends here.
bool PauseStep() {
  if (Scheduler.PauseCountdown <= 0) return false;
  Scheduler.PauseCountdown -= 5;
  return true;
}

// Whether this tick checks the address (the countdown ran out or a dial-up just connected).
bool AddressCheckDue() {
  if (Scheduler.IPCheckCountdown > 0 && Scheduler.DialState != 5) return false;
  if (Scheduler.DialState == 5) Scheduler.DialState = 0;
  return true;
}

// Whether this tick pings; counts the two countdowns down otherwise.
bool PingDue() {
  Scheduler.IPCheckCountdown -= 5;
  if (Scheduler.PingCountdown <= 0) return true;
  Scheduler.PingCountdown -= 5;
  return false;
}

}  // namespace

// --- Policies ---

bool TWindowedPolicy::IsTicked(int index, const EVENT_DATA &) { return View.RowChecked(index); }

void TWindowedPolicy::ShowRunning(const std::string &text) { View.SetCaption(text); }

void TWindowedPolicy::MailResult(bool sent, bool) { AppendActivity(sent ? "Successful." : "Error!"); }

bool TServicePolicy::IsTicked(int, const EVENT_DATA &event) { return event.Enabled != 0; }

void TServicePolicy::ReportFailure(const std::string &text) {
  if (Log) Log(LogKindError, text);
}

void TServicePolicy::MailResult(bool sent, bool failureReport) {
  if (failureReport && !sent && Log)
    Log(LogKindError, "エラーメッセージの送信に失敗しました\r\nメールの設定を確認してください");
}

void TWindowedPolicy::FileFault(const std::string &text) { AppendActivity(" " + text); }

void TServicePolicy::FileFault(const std::string &text) {
  constexpr uint64_t kRepeatAfterMs = 60ull * 60 * 1000;
  const uint64_t now = MonotonicMs();
  if (text == lastFault_ && now - lastFaultAt_ < kRepeatAfterMs) return;
  lastFault_ = text;
  lastFaultAt_ = now;
  if (Log) Log(LogKindWarning, "ファイルを処理できませんでした: " + text);
}

void TSharedText::Set(const std::string &text) {
  std::lock_guard<std::mutex> hold(lock_);
  text_ = text;
}

std::string TSharedText::Get() const {
  std::lock_guard<std::mutex> hold(lock_);
  return text_;
}

// --- Shared steps ---

void SaveEventOrBook(int index, EVENT_DATA &event) {
  if (!NonFatal([&] { SaveEvent(EventsPath, index, event); })) g_eventsSaveBooked = true;
}

void SaveEventsOrBook() {
  if (!NonFatal([] { SaveEvents(EventsPath); })) g_eventsSaveBooked = true;
}

void SaveCheckIPAddressOrBook() {
  if (!NonFatal([] { SaveCheckIPAddress(IniPath); })) g_iniSaveBooked = true;
}

void RetryBookedSaves() {
  if (g_eventsSaveBooked && NonFatal([] { SaveEvents(EventsPath); })) g_eventsSaveBooked = false;
  if (g_iniSaveBooked && NonFatal([] { SaveCheckIPAddress(IniPath); })) g_iniSaveBooked = false;
}

void DropBookedSaves() {
  g_eventsSaveBooked = false;
  g_iniSaveBooked = false;
}

void QueueStartupEvents(TSchedulerPolicy &policy) {
  for (size_t i = 0; i < EventList.size(); ++i) {
    EVENT_DATA &event = *EventList[i];
    if (event.Frequency != 6) continue;
    if (!policy.Rules.QueueDisabledStartupEvents && event.Enabled == 0) continue;
    const int index = static_cast<int>(i);
    event.NextTime = Now();
    policy.SetRowIcon(index, IconDue);
    ApplyProtect(event);
    policy.RefreshNextRun(index);
  }
}

void DialNotify(TSchedulerPolicy &policy, uint32_t state, uint32_t error) {
  if (error != 0) {
    policy.DialStatusText(GetRasStatusText(state, error));
    Scheduler.DialErrorShown = true;
    Scheduler.DialState = 2;
  } else if (state == RASCS_Connected) {
    policy.DialActivity("Connected!");
    Scheduler.DialState = 5;
  } else if (state == RASCS_Disconnected) {
    policy.DialActivity("Disconnected!");
    Scheduler.DialState = 2;
  }
}

void DialCallback(uint32_t, RASCONNSTATE state, uint32_t error) {
  if (TSchedulerPolicy *policy = g_windowedDialPolicy.load()) DialNotify(*policy, state, error);
}

void ServiceDialCallback(uint32_t, RASCONNSTATE state, uint32_t error) {
  if (TSchedulerPolicy *policy = g_serviceDialPolicy.load()) DialNotify(*policy, state, error);
}

TDialNotifier TSchedulerPolicy::Notifier() const {
  return &Rules == &ServiceRules ? ServiceDialCallback : DialCallback;
}

// --- Windowed tick ---

TWindowedScheduler::TWindowedScheduler(TWindowedPolicy &policy) : Policy(policy) {
  g_windowedDialPolicy = &policy;
  SetFileFaultSink([&policy](const std::string &text) { policy.FileFault(text); });
}

TWindowedScheduler::~TWindowedScheduler() {
  g_windowedDialPolicy = nullptr;
  SetFileFaultSink(nullptr);
}

void TWindowedScheduler::Tick() {
  // 1. Dial wait.
  const TDialWait dialWait = DialWaitStep(Scheduler.DialState, Scheduler.DialCountdown);
  if (dialWait == TDialWait::TimedOut) {
    Policy.SetCaption("ダイヤルアップにてタイムアウトしました");
    Policy.AppendActivity("TimeOut.");
  }
  if (dialWait != TDialWait::NotDialling) return;
  // 2. Busy.
  if (Busy != 0) return;
  RetryBookedSaves();
  // 3. Pause.
  if (PauseStep()) return;
  // 4. Address check or ping.
  if (AddressCheckDue()) {
    TBusyScope busy(Busy, kBusyWatching);
    Policy.DisableMenu();
    CheckIP(Policy);
    Policy.EnableMenu();
  } else if (PingDue()) {
    TBusyScope busy(Busy, kBusyWatching);
    PingStep(Policy);
  }
  // 5. Choose the event: every record's Enabled follows its check box, the first due one runs,
  // unless a close was asked meanwhile (the check lets window messages run).
  const bool closing = Policy.View.ClosePending();
  for (size_t i = 0; i < EventList.size(); ++i) {
    EVENT_DATA &event = *EventList[i];
    const int index = static_cast<int>(i);
    if (event.RunNowFlag != 1) {
      const bool ticked = Policy.IsTicked(index, event);
      event.Enabled = ticked ? 1 : 0;
      if (!ticked) continue;
    }
    if (!closing && event.NextTime != 0 && Now() >= event.NextTime && Busy == 0) Busy = index + 1;
  }
  // 6. Run it.
  if (Busy > 0) {
    const int index = Busy - 1;
    TBusyScope busy(Busy, Busy);
    EVENT_DATA &event = *EventList[index];
    Policy.DisableMenu();
    Policy.SetRowIcon(index, IconRunning);
    Policy.View.RepaintList();
    Policy.ProcessMessages();
    ExecuteEvent(Policy, index, event);
    event.RunNowFlag = 0;
    if (Scheduler.DialState != 1) Policy.UpdateStatusIcon(index);
    SaveEventOrBook(index, event);
    Policy.EnableMenu();
    return;
  }
  // 7. Hang up the program's own dial-up that failed.
  if (Scheduler.DialState > 0) {
    TBusyScope busy(Busy, kBusyWatching);
    HangUpEntry("");
    Scheduler.DialState = 0;
  }
}

// --- Service tick ---

TServiceScheduler::TServiceScheduler(TServicePolicy &policy) : Policy(policy), ProgramFolder(ProgramDir) {
  g_serviceDialPolicy = &policy;
  SetFileFaultSink([&policy](const std::string &text) { policy.FileFault(text); });
}

TServiceScheduler::~TServiceScheduler() {
  g_serviceDialPolicy = nullptr;
  SetFileFaultSink(nullptr);
}

void TServiceScheduler::Tick() {
  // 1. First tick: paths and the start entry.
  if (ServicePhase == -1) {
    SetAppDir(ProgramFolder());
    // Copies of velk.dat or velk.ini that a killed save left behind; not while the windowed
    // program runs, whose save may be under way.
    if (!LockFileExists()) RemoveStaleTempFiles(AppDir);
    if (Policy.Log) Policy.Log(LogKindInformation, FormatShortStamp(Now()) + " にサービスが開始しました");
  }
  // 2. Loading, at the first tick and when the windowed program has ended.
  if (ServicePhase < 0) {
    if (ServicePhase == -2 && LockFileExists()) return;
    DropBookedSaves();
    try {
      LoadSettings(IniPath);
      ProtectInterval = Settings.EventInterval / 1440.0;
      Scheduler.IPCheckCountdown = 0;
      LoadEvents(EventsPath);
    } catch (const EFileError &e) {
      // Nothing loaded yet: the service cannot work. After a pause it goes on with the list
      // it holds.
      if (ServicePhase == -1) throw;
      ReportFileFault(e.what());
    }
    if (ServicePhase == -1) QueueStartupEvents(Policy);
    ServicePhase = 0;
    return;
  }
  // 3. Dial wait.
  if (DialWaitStep(Scheduler.DialState, Scheduler.DialCountdown) != TDialWait::NotDialling) return;
  // 4. Busy or paused.
  if (ServicePhase != 0) return;
  RetryBookedSaves();
  // 5. Pause after a run.
  if (PauseStep()) return;
  // 6. Address check or ping.
  if (AddressCheckDue()) {
    ServicePhase = kBusyWatching;
    CheckIP(Policy);
    ServicePhase = 0;
  } else if (PingDue()) {
    ServicePhase = kBusyWatching;
    PingStep(Policy);
    ServicePhase = 0;
  }
  // 7. Choose the first due enabled event.
  const TDateTime now = Now();
  for (size_t i = 0; i < EventList.size(); ++i) {
    const EVENT_DATA &event = *EventList[i];
    if (event.Enabled != 0 && event.NextTime != 0 && event.NextTime <= now) {
      ServicePhase = static_cast<int32_t>(i) + 1;
      break;
    }
  }
  // 8. The windowed program runs: run nothing from now on.
  if (LockFileExists()) ServicePhase = -2;
  // 9. Run.
  if (ServicePhase > 0) {
    const int index = ServicePhase - 1;
    EVENT_DATA &event = *EventList[index];
    ExecuteEvent(Policy, index, event);
    SaveEventOrBook(index, event);
    ServicePhase = 0;
    return;
  }
  // 10. Hang up the program's own dial-up that failed.
  if (Scheduler.DialState > 0) {
    ServicePhase = kBusyWatching;
    HangUpEntry("");
    Scheduler.DialState = 0;
    ServicePhase = 0;
  }
}

bool ServiceMaySaveEvents() { return ServicePhase != -2 && !LockFileExists(); }
