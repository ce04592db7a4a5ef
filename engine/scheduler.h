// The scheduler core shared by the windowed mode and the service: the two ticks, the event
// executor and the IP-check/ping watcher. What differs between the modes is carried by a policy
// object; the core itself shows nothing and knows no widgets.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "engine/records.h"
#include "platform/ras.h"

// A dial-up notifier: message, connection state, error code.
using TDialNotifier = RASDIALFUNC;

// Status icons of the event rows (index into the window's image list).
enum : int {
  IconDnsNeverRun = 0,
  IconOtherNeverRun = 1,
  IconSucceeded = 2,
  IconFailed = 3,
  IconDue = 4,
  IconRunning = 5,
};

// ResultCode of a run that was skipped: neither result nor time is recorded.
constexpr int kResultSkipped = 1000;

// How the address an update registered is chosen from its reply.
enum class TLastIPRule {
  MatchKnownAddress,  // walk the reply's addresses against FixedIP / CheckIPAddress, then the first valid one
  FirstFound,         // FixedIP, else the first address in the reply, else CheckIPAddress
};

// The rows of the table of differences between the two modes that are plain data.
struct TModeRules {
  const char *SuccessEnding;   // after "<stamp> に<Title>"
  const char *MessageSubject;  // mail on an address change or a lost ping
  const char *ErrorSubject;    // mail on a failed run
  TLastIPRule LastIPRule;
  bool ProtectOnIPChange;           // ApplyProtect on the events an address change makes due
  bool SaveOnIPChange;              // each of them written to velk.dat at once
  bool SaveBeforePingTrigger;       // every enabled event written unchanged before a lost-ping trigger
  bool QueueDisabledStartupEvents;  // start-up events: every one of Frequency 6, not only enabled ones
};

extern const TModeRules WindowedRules;
extern const TModeRules ServiceRules;

// Sinks and rules of one run mode. Every call comes from the scheduler's thread, except
// DialStatusText and DialActivity, which the dial-up notifier makes from a thread of its own.
class TSchedulerPolicy {
 public:
  explicit TSchedulerPolicy(const TModeRules &rules) : Rules(rules) {}
  virtual ~TSchedulerPolicy() = default;
  TSchedulerPolicy(const TSchedulerPolicy &) = delete;
  TSchedulerPolicy &operator=(const TSchedulerPolicy &) = delete;

  const TModeRules &Rules;

  // The notifier DialEntry is given in this mode (DialCallback or ServiceDialCallback).
  TDialNotifier Notifier() const;

  // Whether the event takes part in a run or a trigger: its row's check box (windowed) or its
  // Enabled byte (service).
  virtual bool IsTicked(int index, const EVENT_DATA &event) = 0;

  // The one-line report of the last run: the window caption, or the service's ResultMessage.
  virtual void SetCaption(const std::string &text) = 0;
  virtual std::string Caption() = 0;
  // "<Title> 実行中。。。" while a run goes on; the service shows nothing.
  virtual void ShowRunning(const std::string &) {}
  // The result text of the last run or a dial-up error: status panel 0, or ServiceStatusText.
  virtual void SetStatusText(const std::string &text) = 0;
  virtual std::string StatusText() = 0;
  // The current activity (status panel 1); the service keeps none.
  virtual void SetActivity(const std::string &) {}
  virtual void AppendActivity(const std::string &) {}
  // Lets pending window messages run.
  virtual void ProcessMessages() {}
  virtual void SetRowIcon(int, int) {}
  virtual void UpdateStatusIcon(int) {}
  virtual void RefreshNextRun(int) {}
  virtual void RefreshEventRow(int) {}
  // The label that shows the last known global address.
  virtual std::string AddressView() { return std::string(); }
  virtual void SetAddressView(const std::string &) {}
  virtual void SetTrayHint(const std::string &) {}
  virtual void DisableMenu() {}
  virtual void EnableMenu() {}
  // The standard beep after a run when the Beep setting is on.
  virtual void Beep() {}
  // The failure report's own entry (the service's event log); the window shows its caption instead.
  virtual void ReportFailure(const std::string &) {}
  // Outcome of a mail; failureReport tells the failure report's mail from the IP-change/ping mail.
  virtual void MailResult(bool sent, bool failureReport) = 0;
  // Dial-up notifier's texts (any thread): a dial-up error, and "Connected!" / "Disconnected!".
  virtual void DialStatusText(const std::string &text) = 0;
  virtual void DialActivity(const std::string &) {}
  // A file fault the scheduler outlived (a log line, a save retried on the next tick).
  virtual void FileFault(const std::string &) {}
};

// The widgets the windowed mode binds to its policy. Every call comes from the window's thread,
// except PostStatusText and PostActivity, which must hand their text over to it.
class TWindowedView {
 public:
  virtual ~TWindowedView() = default;
  virtual bool RowChecked(int index) = 0;
  virtual void SetRowIcon(int index, int icon) = 0;
  virtual void UpdateStatusIcon(int index) = 0;
  virtual void RefreshNextRun(int index) = 0;
  virtual void RefreshEventRow(int index) = 0;
  virtual void RepaintList() = 0;
  virtual void DisableMenu() = 0;
  virtual void EnableMenu() = 0;
  virtual std::string Caption() = 0;
  virtual void SetCaption(const std::string &text) = 0;
  virtual std::string Panel(int panel) = 0;
  virtual void SetPanel(int panel, const std::string &text) = 0;
  virtual std::string AddressView() = 0;
  virtual void SetAddressView(const std::string &text) = 0;
  virtual void SetTrayHint(const std::string &text) = 0;
  virtual void ProcessMessages() = 0;
  virtual void Beep() = 0;
  // A close was asked (a signal, Exit) and waits for the tick to end: no further event starts.
  virtual bool ClosePending() = 0;
  // From the dial-up notifier's thread: replace panel 0, append to panel 1.
  virtual void PostStatusText(const std::string &text) = 0;
  virtual void PostActivity(const std::string &text) = 0;
};

class TWindowedPolicy : public TSchedulerPolicy {
 public:
  explicit TWindowedPolicy(TWindowedView &view) : TSchedulerPolicy(WindowedRules), View(view) {}
  TWindowedView &View;

  bool IsTicked(int index, const EVENT_DATA &event) override;
  void SetCaption(const std::string &text) override { View.SetCaption(text); }
  std::string Caption() override { return View.Caption(); }
  void ShowRunning(const std::string &text) override;
  void SetStatusText(const std::string &text) override { View.SetPanel(0, text); }
  std::string StatusText() override { return View.Panel(0); }
  void SetActivity(const std::string &text) override { View.SetPanel(1, text); }
  void AppendActivity(const std::string &text) override { View.SetPanel(1, View.Panel(1) + text); }
  void ProcessMessages() override { View.ProcessMessages(); }
  void SetRowIcon(int index, int icon) override { View.SetRowIcon(index, icon); }
  void UpdateStatusIcon(int index) override { View.UpdateStatusIcon(index); }
  void RefreshNextRun(int index) override { View.RefreshNextRun(index); }
  void RefreshEventRow(int index) override { View.RefreshEventRow(index); }
  std::string AddressView() override { return View.AddressView(); }
  void SetAddressView(const std::string &text) override { View.SetAddressView(text); }
  void SetTrayHint(const std::string &text) override { View.SetTrayHint(text); }
  void DisableMenu() override { View.DisableMenu(); }
  void EnableMenu() override { View.EnableMenu(); }
  void Beep() override { View.Beep(); }
  void MailResult(bool sent, bool failureReport) override;
  void DialStatusText(const std::string &text) override { View.PostStatusText(text); }
  void DialActivity(const std::string &text) override { View.PostActivity(text); }
  void FileFault(const std::string &text) override;
};

// A text written by one thread and read by another.
class TSharedText {
 public:
  void Set(const std::string &text);
  std::string Get() const;

 private:
  mutable std::mutex lock_;
  std::string text_;
};

// Service-mode state, process-wide: -1 before the first tick, -2 paused while the windowed
// program runs, 0 idle, 0xFFFF during an IP check, ping or hang-up, n > 0 while event n - 1 runs.
extern int32_t ServicePhase;
// The result text of the last run or a dial-up error (written by the dial-up notifier too).
extern TSharedText ServiceStatusText;

// Event-log kinds (information, warning, error).
enum : int { LogKindInformation = 1, LogKindWarning = 2, LogKindError = 3 };

class TServicePolicy : public TSchedulerPolicy {
 public:
  using TLogWriter = std::function<void(int kind, const std::string &text)>;
  explicit TServicePolicy(TLogWriter log) : TSchedulerPolicy(ServiceRules), Log(std::move(log)) {}

  // The one-line report of the last executed event.
  std::string ResultMessage;
  TLogWriter Log;

  bool IsTicked(int index, const EVENT_DATA &event) override;
  void SetCaption(const std::string &text) override { ResultMessage = text; }
  std::string Caption() override { return ResultMessage; }
  void SetStatusText(const std::string &text) override { ServiceStatusText.Set(text); }
  std::string StatusText() override { return ServiceStatusText.Get(); }
  void ReportFailure(const std::string &text) override;
  void MailResult(bool sent, bool failureReport) override;
  void DialStatusText(const std::string &text) override { ServiceStatusText.Set(text); }
  // A warning entry; a fault that lasts (a full disk) is told once an hour, not on every tick.
  void FileFault(const std::string &text) override;

 private:
  std::string lastFault_;
  uint64_t lastFaultAt_ = 0;
};

// --- Shared steps ---

// Saves that failed are not lost: the record stays in memory and the whole list (or
// CheckIPAddress) is written again on the next tick until it succeeds.
void SaveEventOrBook(int index, EVENT_DATA &event);
void SaveEventsOrBook();
void SaveCheckIPAddressOrBook();
// Tries the booked saves again.
void RetryBookedSaves();
// Forgets them: the file was loaded anew and is what counts now.
void DropBookedSaves();

// Makes the start-up events (Frequency 6) due now.
void QueueStartupEvents(TSchedulerPolicy &policy);

// Runs one event in place (list index `index`); records, reports, computes the next run and
// books a retry. Returns without a trace when it only started a dial-up or found the reply
// buffer busy. No exception leaves it: a run cut short by one is recorded as failed (103).
void ExecuteEvent(TSchedulerPolicy &policy, int index, EVENT_DATA &event);

// The failure report of a run with a result of 10 or more.
void ReportEventFailure(TSchedulerPolicy &policy, EVENT_DATA &event);

// Chooses LastIP after a successful update whose reply `reply` is not empty (modified in place).
void ChooseLastIP(TLastIPRule rule, EVENT_DATA &event, char *reply);

// The retry rule after a run with result r (NextTime already computed).
void ApplyRetryRule(EVENT_DATA &event, int r);

// Detects the global address; on a change from a known one, makes the on-IP-change events due.
void CheckIP(TSchedulerPolicy &policy);

// Pings PingHost; a ping lost after an answered one can make events due.
void PingStep(TSchedulerPolicy &policy);

// The dial-up notifier's work for the policy of the running mode.
void DialNotify(TSchedulerPolicy &policy, uint32_t state, uint32_t error);

// The RAS notifiers of the two modes. Each reaches the policy registered for its mode.
void DialCallback(uint32_t msg, RASCONNSTATE state, uint32_t error);
void ServiceDialCallback(uint32_t msg, RASCONNSTATE state, uint32_t error);

// --- The windowed mode's tick ---

class TWindowedScheduler {
 public:
  explicit TWindowedScheduler(TWindowedPolicy &policy);
  ~TWindowedScheduler();
  TWindowedPolicy &Policy;
  // 0 idle; 0xFFFF while an IP check, ping or hang-up runs; n > 0 while event n - 1 runs.
  int32_t Busy = 0;
  // One tick of the 5-second timer.
  void Tick();
};

// --- The service's tick ---

class TServiceScheduler {
 public:
  explicit TServiceScheduler(TServicePolicy &policy);
  ~TServiceScheduler();
  TServicePolicy &Policy;
  // Where the program's files lie; the program's own folder unless a test says otherwise.
  std::function<std::string()> ProgramFolder;
  // One tick, after each wait of the service thread.
  void Tick();
};

// Whether the service may write its list over velk.dat at the end: not while it is paused for
// the windowed program or the marker file exists (its list is stale then).
bool ServiceMaySaveEvents();
