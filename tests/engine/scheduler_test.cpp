// The scheduler core against the table of differences between the windowed mode and the
// service: both policies run the same executor, watcher and ticks on real engine modules.
#include "engine/scheduler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/dial.h"
#include "engine/dialwait.h"
#include "engine/evdat.h"
#include "engine/filefault.h"
#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/reply.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "tests/common/test_util.h"
#include "tests/engine/support/scheduler_reset.h"
#include "tests/engine/support/scripted_peer.h"

namespace {

// One minute as a fraction of a day, the unit of TDateTime.
constexpr double kMinute = 1.0 / 1440;

// The size test comes first so the start offset of the compare cannot go below zero.
bool EndsWith(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Throws a file fault when `text` is the one `failOn` names, once.
void FailOnce(std::string &failOn, const std::string &text) {
  // An empty failOn never throws; clearing it before the throw lets the same text succeed on its
  // next display.
  if (failOn.empty() || text != failOn) return;
  failOn.clear();
  // The path and errno are what the tests later look for in the reported fault text.
  throw EFileError("/velk/sink", EIO, "cannot write");
}

// The widgets of the windowed mode, recorded.
class FakeView : public TWindowedView {
 public:
  // A row missing from the map counts as checked.
  std::map<int, bool> unchecked;  // rows whose check box is cleared
  // Holds the last icon set per row, so a row never given one is absent.
  std::map<int, int> icons;
  // Keeps the order of the list and menu calls, so a test can see which came last.
  std::vector<std::string> calls;
  std::string caption, panel[2], address, tray;
  int beeps = 0;
  // Read through ClosePending; a test sets it from onProcessMessages to stand for a close asked
  // while messages run.
  bool closePending = false;
  std::function<void()> onProcessMessages;
  std::string failOnPanel;  // a panel text whose display fails once

  bool RowChecked(int index) override { return !unchecked.count(index); }
  void SetRowIcon(int index, int icon) override { icons[index] = icon; }
  void UpdateStatusIcon(int index) override { calls.push_back("UpdateStatusIcon " + std::to_string(index)); }
  void RefreshNextRun(int index) override { calls.push_back("RefreshNextRun " + std::to_string(index)); }
  void RefreshEventRow(int index) override { calls.push_back("RefreshEventRow " + std::to_string(index)); }
  void RepaintList() override {}
  void DisableMenu() override { calls.push_back("DisableMenu"); }
  void EnableMenu() override { calls.push_back("EnableMenu"); }
  std::string Caption() override { return caption; }
  void SetCaption(const std::string &text) override { caption = text; }
  std::string Panel(int p) override { return panel[p]; }
  void SetPanel(int p, const std::string &text) override {
    // The failure is thrown before the text is stored, so a failed display leaves the old panel
    // text.
    FailOnce(failOnPanel, text);
    panel[p] = text;
  }
  std::string AddressView() override { return address; }
  void SetAddressView(const std::string &text) override { address = text; }
  void SetTrayHint(const std::string &text) override { tray = text; }
  void ProcessMessages() override {
    if (onProcessMessages) onProcessMessages();
  }
  void Beep() override { ++beeps; }
  bool ClosePending() override { return closePending; }
  // Status text replaces panel 0 and activity text is appended to panel 1, so successive steps
  // read like "Connected!Disconnected!".
  void PostStatusText(const std::string &text) override { panel[0] = text; }
  void PostActivity(const std::string &text) override { panel[1] += text; }
};

struct LogEntry {
  int kind;
  std::string text;
};

// The service's policy, with an activity that fails once on a given text.
class ServicePolicyUnderTest : public TServicePolicy {
 public:
  using TServicePolicy::TServicePolicy;
  std::string failOnActivity;
  // Throws only on the named text and otherwise does nothing, as this policy has no display of its
  // own.
  void SetActivity(const std::string &text) override { FailOnce(failOnActivity, text); }
};

// Both policies over one temporary program folder.
class SchedulerCore : public testing::Test {
 protected:
  // SetAppDir comes first so velk.dat, velk.ini and log/ fall inside the temporary folder.
  // Settings are kept for TearDown and reset to defaults with Log on, so every test starts with
  // the activity log being written. ServicePhase -1 is the state the service's first tick starts
  // from, as Ticks shows.
  void SetUp() override {
    SetAppDir(dir_.path());
    savedSettings_ = Settings;
    Settings = TSettings{};
    Settings.Log = true;
    ResetSchedulerState();
    FreeEvents();
    ServicePhase = -1;
    ServiceStatusText.Set("");
    setenv("VELK_PPPD", dir_.file("no-pppd").c_str(), 1);  // never the machine's own pppd
  }
  // Restores Settings and drops every environment variable a test may have set, so no fake
  // adapter, helper or phonebook reaches the next test.
  void TearDown() override {
    FreeEvents();
    Settings = savedSettings_;
    ResetSchedulerState();
    unsetenv("VELK_FAKE_ADAPTERS");
    unsetenv("VELK_IPHELPER");
    unsetenv("VELK_RAS_PHONEBOOK");
    unsetenv("VELK_PPPD");
  }

  // The record is created with new and pushed onto EventList, and its ID is its index.
  // IntervalIndex 12 gives 28 days for periodic and address-change events. LastResult -1 marks an
  // event that has not run, which the tests compare against.
  EVENT_DATA &AddEvent(const std::string &title, uint8_t kind, int32_t frequency) {
    auto *e = new EVENT_DATA{};
    e->Version = 7;
    e->ID = static_cast<uint16_t>(EventList.size());
    e->Enabled = 1;
    SetField(e->Title, title);
    e->EventType = kind;
    e->Frequency = frequency;
    e->IntervalIndex = 12;
    e->LastResult = -1;
    EventList.push_back(e);
    return *e;
  }

  // The activity log the runs write under the program folder; empty when nothing was written.
  std::string ActivityLog() { return ReadTestFile(dir_.file("log/events.log")); }
  std::string File(const std::string &name) { return dir_.file(name); }

  // A record as velk.dat holds it.
  bool SavedRecord(int index, EVENT_DATA &out) {
    // velk.dat is read as an array of whole EVENT_DATA records; if fewer than index + 1 are there,
    // nothing is copied and the result is false, as when no save was made.
    std::string data = ReadTestFile(dir_.file("velk.dat"));
    if (data.size() < (index + 1) * sizeof(EVENT_DATA)) return false;
    std::memcpy(&out, data.data() + index * sizeof(EVENT_DATA), sizeof(EVENT_DATA));
    return true;
  }

  // One ethernet adapter with the given address, reached through VELK_FAKE_ADAPTERS; CheckMode 1
  // and CheckNotPrivate off are the settings under which the address checks in these tests read
  // it.
  void FakeAdapter(const std::string &address) {
    WriteTestFile(dir_.file("adapters"), "if 2 ethernet eth0\nip 2 " + address + " 255.255.255.0\n");
    setenv("VELK_FAKE_ADAPTERS", dir_.file("adapters").c_str(), 1);
    Settings.CheckMode = 1;
    Settings.CheckNotPrivate = false;
  }

  // A fresh list, scheduler state and files for the next mode of a test.
  void StartOver() {
    windowedTick_.reset();
    serviceTick_.reset();
    FreeEvents();
    ResetSchedulerState();
    ServicePhase = -1;
    entries_.clear();
    view_.caption.clear();
    view_.panel[0].clear();
    view_.panel[1].clear();
    view_.calls.clear();
    view_.icons.clear();
    Settings.CheckIPAddress.clear();
    std::remove(File("log/events.log").c_str());
    std::remove(File("velk.dat").c_str());
  }

  // The tick of one mode over the list built so far. The service starts as it does: its first
  // tick loads velk.ini (with iniExtra) and the list from velk.dat.
  std::function<void()> Ticks(bool service, const std::string &iniExtra = "") {
    // The windowed tick works on the list as it stands; nothing is loaded.
    if (!service) {
      windowedTick_ = std::make_unique<TWindowedScheduler>(windowed_);
      return [this] { windowedTick_->Tick(); };
    }
    // iniExtra is appended to the [Option] section, so a test can give the service settings such
    // as mail.
    WriteTestFile(File("velk.ini"), "[Option]\nLog=1\nCheckMode=1\nCheckNotPrivate=0\n" + iniExtra);
    std::vector<double> due;
    // The due times are taken before the save; unary + copies each packed value.
    for (const EVENT_DATA *e : EventList) due.push_back(+e->NextTime);
    // The list is saved and freed so the service's first tick must load it back from velk.dat, as
    // at a service start.
    SaveEvents(EventsPath);
    FreeEvents();
    ServicePhase = -1;
    serviceTick_ = std::make_unique<TServiceScheduler>(service_);
    // The service looks for velk.ini and velk.dat in this folder.
    serviceTick_->ProgramFolder = [this]() { return dir_.path(); };
    serviceTick_->Tick();
    // Loading books missed runs anew: the events stay due as the test made them.
    for (size_t i = 0; i < due.size() && i < EventList.size(); ++i) EventList[i]->NextTime = due[i];
    // Later calls of the returned function run the same scheduler object.
    return [this] { serviceTick_->Tick(); };
  }
  // The first event of the list has just failed with `code`: recorded, saved, reported with
  // `text` and not due any more; the pause after a run has begun. Returns the report's caption.
  std::string ExpectFirstFailed(TSchedulerPolicy &policy, int code, const std::string &title,
                                const std::string &text) {
    EXPECT_EQ(+EventList[0]->LastResult, code);
    EXPECT_GT(+EventList[0]->NextTime, Now());
    EXPECT_EQ(Scheduler.PauseCountdown, 5);
    const std::string caption = policy.Caption();
    EXPECT_TRUE(EndsWith(caption, " に" + title + "の実行に失敗しました")) << caption;
    EXPECT_EQ(policy.StatusText(), text);
    // A failure entry in the activity log is "▲ ", the caption, CRLF, a full-width space, the
    // status text and CRLF.
    EXPECT_NE(ActivityLog().find("▲ " + caption + "\r\n　 " + text + "\r\n"), std::string::npos)
        << ActivityLog();
    EVENT_DATA saved{};
    // The failure must have been saved at once: record 0 of velk.dat carries the code.
    EXPECT_TRUE(SavedRecord(0, saved));
    EXPECT_EQ(+saved.LastResult, code);
    return caption;
  }
  TSchedulerPolicy &Policy(bool service) {
    // Both policies share the base type, so one test body can run in both modes.
    return service ? static_cast<TSchedulerPolicy &>(service_) : windowed_;
  }

  TempDir dir_;
  TSettings savedSettings_;
  FakeView view_;
  // view_ is declared before windowed_, so the view exists when the policy is given it.
  TWindowedPolicy windowed_{view_};
  std::vector<LogEntry> entries_;
  // The service's log sink: each (kind, text) pair it is handed is kept in entries_, in order, for
  // the tests to check.
  ServicePolicyUnderTest service_{[this](int kind, const std::string &text) {
    entries_.push_back({kind, text});
  }};
  std::unique_ptr<TWindowedScheduler> windowedTick_;
  std::unique_ptr<TServiceScheduler> serviceTick_;
};

// The caption a run produces: the current short stamp followed by the rest.
std::string Stamped(const std::string &rest) { return FormatShortStamp(Now()) + rest; }

// An SMTP sink on loopback (aiosmtpd).
class SmtpSink {
 public:
  // Starts smtp_sink.py under python3 on a free loopback port with its own folder, then polls for
  // its "ready" file every 50 ms, at most 100 times, five seconds in all.
  SmtpSink() : port_(FreeTcpPort()) {
    child_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", PeersDir() + "/smtp_sink.py", std::to_string(port_), dir_.path()});
    for (int i = 0; i < 100 && ReadTestFile(dir_.file("ready")).empty(); ++i) usleep(50000);
  }
  int Port() const { return port_; }
  // Reads the n-th stored message from the sink's folder; empty when there is none.
  std::string Message(int n) { return ReadTestFile(dir_.file("message." + std::to_string(n))); }

 private:
  TempDir dir_;
  int port_;
  // Declared after dir_, so the child is destroyed before the folder is.
  std::unique_ptr<ChildProcess> child_;
};

// Turns on result mail and address-change mail to the loopback server on port.
void MailTo(int port) {
  Settings.Message = true;
  Settings.IPChangedMessage = true;
  Settings.SMTPServer = "127.0.0.1";
  Settings.SMTPPort = port;
  Settings.SendTo = "admin@example.org";
}

}  // namespace

// The rows of the table that are plain data.
TEST(ModeRules, FollowTheTableOfDifferences) {
  EXPECT_STREQ(WindowedRules.SuccessEnding, "が実行されました。");
  // The windowed ending has a full stop, the service's has none.
  EXPECT_STREQ(ServiceRules.SuccessEnding, "が実行されました");
  EXPECT_STREQ(WindowedRules.MessageSubject, "+++ Velk Event Message +++");
  EXPECT_STREQ(WindowedRules.ErrorSubject, "+++ Velk Event Error!! +++");
  EXPECT_STREQ(ServiceRules.MessageSubject, "+++ Velk Service Event Messages +++");
  EXPECT_STREQ(ServiceRules.ErrorSubject, "+++ Velk Service Event Error!! +++");
  EXPECT_EQ(WindowedRules.LastIPRule, TLastIPRule::MatchKnownAddress);
  EXPECT_EQ(ServiceRules.LastIPRule, TLastIPRule::FirstFound);
  // The flags below are the behaviour rows: only the service protects on an address change, saves
  // there and before a ping trigger, and queues disabled start-up events.
  EXPECT_FALSE(WindowedRules.ProtectOnIPChange);
  EXPECT_FALSE(WindowedRules.SaveOnIPChange);
  EXPECT_FALSE(WindowedRules.SaveBeforePingTrigger);
  EXPECT_FALSE(WindowedRules.QueueDisabledStartupEvents);
  EXPECT_TRUE(ServiceRules.ProtectOnIPChange);
  EXPECT_TRUE(ServiceRules.SaveOnIPChange);
  EXPECT_TRUE(ServiceRules.SaveBeforePingTrigger);
  EXPECT_TRUE(ServiceRules.QueueDisabledStartupEvents);
}

// --- Choice of LastIP ---

struct LastIPCase {
  // One ChooseLastIP case: rule, the event's fixed address, the known address, the reply text and
  // the LastIP expected.
  const char *name;
  TLastIPRule rule;
  const char *fixedIP;
  const char *checkIP;
  const char *reply;
  const char *expected;
};

class LastIPChoice : public testing::TestWithParam<LastIPCase> {};

TEST_P(LastIPChoice, FromTheReply) {
  const LastIPCase &c = GetParam();
  // Not a fixture, so Settings is saved and restored by hand around the change of CheckIPAddress.
  TSettings saved = Settings;
  Settings.CheckIPAddress = c.checkIP;
  EVENT_DATA e{};
  SetField(e.FixedIP, c.fixedIP);
  // A value no case expects, so a rule that left LastIP alone would fail every case.
  SetField(e.LastIP, "198.51.100.99");
  std::string reply = c.reply;
  // reply is a copy because ChooseLastIP takes a writable buffer.
  ChooseLastIP(c.rule, e, reply.data());
  EXPECT_EQ(std::string(FieldText(e.LastIP)), c.expected);
  Settings = saved;
}

constexpr auto W = TLastIPRule::MatchKnownAddress;
constexpr auto S = TLastIPRule::FirstFound;
INSTANTIATE_TEST_SUITE_P(
    BothModes, LastIPChoice,
    testing::Values(
        LastIPCase{"W_FixedNotInReply_FirstValid", W, "192.0.2.8", "", "good 192.0.2.4", "192.0.2.4"},
        LastIPCase{"W_NoAddress_Fixed", W, "192.0.2.8", "", "good", "192.0.2.8"},
        LastIPCase{"W_FixedInReply", W, "192.0.2.8", "", "192.0.2.4 192.0.2.8", "192.0.2.8"},
        LastIPCase{"W_KnownAddressAfterInvalid", W, "", "192.0.2.4", "127.0.0.1 then 192.0.2.4", "192.0.2.4"},
        LastIPCase{"W_NoKnownAddress_FirstValid", W, "", "", "127.0.0.1 then 192.0.2.4", "192.0.2.4"},
        LastIPCase{"W_KnownAddressPreferred", W, "", "192.0.2.7", "192.0.2.4 192.0.2.7", "192.0.2.7"},
        LastIPCase{"W_OnlyInvalid_KnownAddress", W, "", "192.0.2.7", "127.0.0.1", "192.0.2.7"},
        LastIPCase{"W_NothingAtAll", W, "", "", "good", ""},
        LastIPCase{"S_FixedWins", S, "192.0.2.8", "192.0.2.7", "good 192.0.2.4", "192.0.2.8"},
        LastIPCase{"S_FirstFoundEvenInvalid", S, "", "192.0.2.7", "127.0.0.1 then 192.0.2.4", "127.0.0.1"},
        LastIPCase{"S_NoAddress_KnownAddress", S, "", "192.0.2.7", "good", "192.0.2.7"},
        LastIPCase{"S_NothingAtAll", S, "", "", "good", ""}),
    [](const testing::TestParamInfo<LastIPCase> &i) { return std::string(i.param.name); });

// --- Retry rule ---

TEST(DialWait, CountsDownThenTimesOut) {
  // Only state 1 is a dial in progress: with time left the countdown drops by 5 and it waits; at 0
  // or below the state becomes 2 and it times out, the countdown left as it was; other states
  // change nothing.
  struct Case {
    int32_t state, countdown;
    TDialWait result;
    int32_t stateAfter, countdownAfter;
  } cases[] = {
      {0, 0, TDialWait::NotDialling, 0, 0}, {2, 0, TDialWait::NotDialling, 2, 0},
      {5, 0, TDialWait::NotDialling, 5, 0}, {1, 10, TDialWait::Waiting, 1, 5},
      {1, 5, TDialWait::Waiting, 1, 0},     {1, 0, TDialWait::TimedOut, 2, 0},
      {1, -5, TDialWait::TimedOut, 2, -5},
  };
  for (const Case &c : cases) {
    std::atomic<int32_t> state{c.state};
    int32_t countdown = c.countdown;
    EXPECT_EQ(DialWaitStep(state, countdown), c.result) << c.state << " " << c.countdown;
    EXPECT_EQ(state.load(), c.stateAfter) << c.state << " " << c.countdown;
    EXPECT_EQ(countdown, c.countdownAfter) << c.state << " " << c.countdown;
  }
}

// The notifier's thread reports "connected" right after the tick has seen "dialling" with the
// countdown run out: the connection stands, and no time-out is reported.
TEST(DialWait, AConnectionReportedMeanwhileIsNotOverwritten) {
  // Stands in for the atomic state: load returns 1 but leaves 5 behind, as a notifier thread
  // writing between the tick's read and its write would. DialWaitStep accepts it, so it needs only
  // load, store and compare_exchange_strong.
  struct TRacingState {
    int32_t value = 1;
    int32_t load() {
      const int32_t seen = value;
      value = 5;  // the notifier, between the tick's look and its write
      return seen;
    }
    void store(int32_t v) { value = v; }
    // Like std::atomic, a failed exchange hands back the current value through expected.
    bool compare_exchange_strong(int32_t &expected, int32_t desired) {
      if (value != expected) {
        expected = value;
        return false;
      }
      value = desired;
      return true;
    }
  } state;
  int32_t countdown = 0;
  // A step that wrote 2 with a plain store would overwrite the 5; the expectations show the
  // connection kept.
  EXPECT_NE(DialWaitStep(state, countdown), TDialWait::TimedOut);
  EXPECT_EQ(state.value, 5);
}

TEST(RetryRule, BooksTheLadderOnlyForFarRunsNotStartedByHand) {
  TSettings saved = Settings;
  Settings.Log = false;
  // Traced ladder for a run a week off: network-failure codes such as 90, 92, 93 and 99 move the
  // next run to 5 minutes, 10 minutes, 30 minutes, one hour, half a day and a day from now as the
  // retry count goes from 0 to 5, and a count of 5 is not raised. A next run within half a day, or
  // a run started by hand, stays. Codes 0, 80 and 1000 keep the time and reset the count to 0.
  struct Case {
    double nextIn;  // days from now
    uint8_t retry, runNow;
    int r;
    double expectIn;  // days from now, < 0: unchanged
    uint8_t expectRetry;
  } cases[] = {
      {7, 0, 0, 93, 5 * kMinute, 1}, {7, 1, 0, 92, 10 * kMinute, 2}, {7, 2, 0, 99, 30 * kMinute, 3},
      {7, 3, 0, 90, 1.0 / 24, 4},    {7, 4, 0, 93, 0.5, 5},          {7, 5, 0, 93, 1.0, 5},
      {0.5, 2, 0, 93, -1, 2},        {7, 2, 1, 93, -1, 2},           {7, 3, 0, 0, -1, 0},
      {7, 3, 0, 80, -1, 0},          {7, 3, 0, 1000, -1, 0},
  };
  for (const Case &c : cases) {
    EVENT_DATA e{};
    // now is read for each case; the two-second tolerance covers the clock moving during
    // ApplyRetryRule.
    const TDateTime now = Now();
    e.NextTime = now + c.nextIn;
    e.RetryCount = c.retry;
    e.RunNowFlag = c.runNow;
    ApplyRetryRule(e, c.r);
    const double expected = c.expectIn < 0 ? now + c.nextIn : now + c.expectIn;
    EXPECT_NEAR(e.NextTime, expected, 2.0 / 86400) << "r=" << c.r << " retry=" << int(c.retry);
    EXPECT_EQ(e.RetryCount, c.expectRetry) << "r=" << c.r << " retry=" << int(c.retry);
  }
  Settings = saved;
}

// --- Executor: success text ending, failure report, mail subjects and mail result ---

TEST_F(SchedulerCore, SuccessTextEndsByMode) {
  // Event type 3 is the hang-up event, whose "Hungup..." activity appears in a later test; it
  // needs no network, so the success path of both modes can be compared.
  EVENT_DATA &e = AddEvent("切断", 3, 1);
  e.Time = 0.5;
  ExecuteEvent(windowed_, 0, e);
  const std::string windowedCaption = view_.caption;
  EXPECT_EQ(windowedCaption, Stamped(" に切断が実行されました。"));
  EXPECT_EQ(view_.panel[0], "切断処理を実行しました");
  EXPECT_EQ(view_.panel[1], "Successful. ");
  // The windowed caption also goes to the tray hint, and the pause after a run starts at 5.
  EXPECT_EQ(view_.tray, windowedCaption);
  EXPECT_EQ(+e.LastResult, 0);
  EXPECT_EQ(Scheduler.PauseCountdown, 5);

  ExecuteEvent(service_, 0, e);
  EXPECT_EQ(service_.ResultMessage, Stamped(" に切断が実行されました"));
  EXPECT_EQ(ServiceStatusText.Get(), "切断処理を実行しました");
  // A success writes no service log entry, only the activity log, which holds both runs in order
  // with "★ " marking successes.
  EXPECT_TRUE(entries_.empty());
  EXPECT_EQ(ActivityLog(), "★ " + windowedCaption + "\r\n　 切断処理を実行しました\r\n" + "★ " +
                               service_.ResultMessage + "\r\n　 切断処理を実行しました\r\n");
}

TEST_F(SchedulerCore, FailureReportByModeWhenTheMailCannotGo) {
  // Event type 9 is no known type and fails with 103; mail is on but nothing listens on the port,
  // so each mode reports the failed mail its own way.
  EVENT_DATA &e = AddEvent("謎", 9, 1);
  MailTo(FreeTcpPort());  // nothing listens there
  view_.panel[0] = "前の結果";
  ServiceStatusText.Set("前の結果");

  ExecuteEvent(windowed_, 0, e);
  EXPECT_EQ(+e.LastResult, 103);
  EXPECT_EQ(view_.caption, Stamped(" に謎の実行に失敗しました"));
  EXPECT_EQ(view_.panel[1], "Messaging...Error!");

  ExecuteEvent(service_, 0, e);
  EXPECT_EQ(service_.ResultMessage, Stamped(" に謎の実行に失敗しました"));
  ASSERT_EQ(entries_.size(), 2u);
  EXPECT_EQ(entries_[0].kind, LogKindError);
  // The service's failure entry carries the caption and the status text left from before, followed
  // by a separate entry for the mail that could not go.
  EXPECT_EQ(entries_[0].text, service_.ResultMessage + "\r\n前の結果\r\n");
  EXPECT_EQ(entries_[1].kind, LogKindError);
  EXPECT_EQ(entries_[1].text, "エラーメッセージの送信に失敗しました\r\nメールの設定を確認してください");
  EXPECT_EQ(ActivityLog(),
            "▲ " + view_.caption + "\r\n　 前の結果\r\n▲ " + service_.ResultMessage + "\r\n　 前の結果\r\n");
}

TEST_F(SchedulerCore, FailureMailSubjectsByMode) {
  // One sink takes both mails, so message 1 is the windowed run's and message 2 the service's.
  SmtpSink sink;
  MailTo(sink.Port());
  EVENT_DATA &e = AddEvent("謎", 9, 1);
  ServiceStatusText.Set("理由");
  view_.panel[0] = "理由";

  ExecuteEvent(windowed_, 0, e);
  EXPECT_EQ(view_.panel[1], "Messaging...Successful.");
  ExecuteEvent(service_, 0, e);
  ASSERT_EQ(entries_.size(), 1u);  // the failure entry, no mail-failure entry

  const std::string first = sink.Message(1), second = sink.Message(2);
  EXPECT_NE(first.find("Subject: +++ Velk Event Error!! +++\r\n"), std::string::npos) << first;
  EXPECT_NE(second.find("Subject: +++ Velk Service Event Error!! +++\r\n"), std::string::npos) << second;
}

TEST_F(SchedulerCore, SkippedRunRecordsNothingButTheNextRun) {
  // Dial mode 1 and no remote access: the entry is never connected.
  EVENT_DATA &e = AddEvent("回線待ち", 0, 4);
  e.DialMode = 1;
  SetField(e.CommandLine, "isp");
  e.RetryCount = 3;
  e.LastResult = 7;
  e.LastTime = 1234.5;
  for (TSchedulerPolicy *p :
       {static_cast<TSchedulerPolicy *>(&windowed_), static_cast<TSchedulerPolicy *>(&service_)}) {
    // Each pass makes the event due a minute ago, so the booked time is checked afresh.
    e.NextTime = Now() - kMinute;
    // The skipped run books only the next run and clears the retry count; the result, the last
    // time and the activity log stay as they were.
    ExecuteEvent(*p, 0, e);
    EXPECT_EQ(p->Caption(), "回線待ちは実行されませんでした");
    EXPECT_EQ(+e.LastResult, 7);
    EXPECT_EQ(+e.LastTime, 1234.5);
    EXPECT_EQ(e.RetryCount, 0);
    EXPECT_GT(+e.NextTime, Now());
    // Restores the count so the second policy also has to clear it.
    e.RetryCount = 3;
  }
  EXPECT_EQ(view_.panel[1], "No Dialup.");
  EXPECT_EQ(ActivityLog(), "");
}

TEST_F(SchedulerCore, DnsUpdateAgainstALoopbackPeer) {
  // The peer answers two requests with the same body, one per mode; the same reply gives each
  // mode's LastIP rule a different address.
  const std::string body = "good 127.0.0.1 192.0.2.4";
  ScriptedPeer peer(PeerScript()
                        .Accept()
                        .Http()
                        .Send(HttpReply("200 OK", body))
                        .Close()
                        .Accept()
                        .Http()
                        .Send(HttpReply("200 OK", body))
                        .Close());
  CreateDir(File("plug-in"));
  WriteTestFile(File("plug-in/loop.plg"),
                "[Velk]\nVersion=3.0\n[Updater]\nMethod=GET\nScript=http://127.0.0.1:" +
                    std::to_string(peer.Port()) + "/update?h=<H>\n[Response]\n1=good\n");
  EVENT_DATA &e = AddEvent("更新", 0, 2);
  SetField(e.Service, "loop");
  SetField(e.Host, "www");
  e.Weekday = 3;

  ExecuteEvent(windowed_, 0, e);
  EXPECT_EQ(+e.LastResult, 1);
  EXPECT_EQ(std::string(FieldText(e.LastIP)), "192.0.2.4");  // 127.0.0.1 is not valid here
  EXPECT_EQ(view_.panel[1], "Successful. 192.0.2.4");

  ExecuteEvent(service_, 0, e);
  EXPECT_EQ(+e.LastResult, 1);
  EXPECT_EQ(std::string(FieldText(e.LastIP)), "127.0.0.1");  // the first address, whatever it is
  // The reply body is kept in a log named after the event's ID, 0 here.
  EXPECT_EQ(ReadTestFile(File("log/id000000.log")), body);
  EXPECT_TRUE(peer.Finish());
  EXPECT_NE(peer.Received(1).find("GET /update?h=www "), std::string::npos);
}

TEST_F(SchedulerCore, AnUpdateWithoutAnyAddressIsLoggedAsSuch) {
  ScriptedPeer peer(PeerScript().Accept().Http().Send(HttpReply("200 OK", "good")).Close());
  CreateDir(File("plug-in"));
  WriteTestFile(File("plug-in/loop.plg"),
                "[Velk]\nVersion=3.0\n[Updater]\nMethod=GET\nScript=http://127.0.0.1:" +
                    std::to_string(peer.Port()) + "/update?ip=<i>\n[Response]\n1=good\n");
  setenv("VELK_IPHELPER", "unavailable", 1);  // no adapter, no page: nothing gives an address
  EVENT_DATA &e = AddEvent("更新", 0, 2);
  SetField(e.Service, "loop");
  ExecuteEvent(service_, 0, e);
  EXPECT_EQ(+e.LastResult, 1);  // the address chain still ends in 0.0.0.0 ...
  EXPECT_TRUE(peer.Finish());
  EXPECT_NE(peer.Received(1).find("GET /update?ip=0.0.0.0 "), std::string::npos);
  // ... and the activity log says so.
  EXPECT_NE(ActivityLog().find("　 IPアドレスを検出できなかったため 0.0.0.0 で更新します\r\n"),
            std::string::npos)
      << ActivityLog();
}

// The definition points at a port with no listener, so the update fails with a network code in
// 90..99.
TEST_F(SchedulerCore, NetworkFailureBooksARetry) {
  CreateDir(File("plug-in"));
  WriteTestFile(File("plug-in/loop.plg"),
                "[Velk]\nVersion=3.0\n[Updater]\nMethod=GET\nScript=http://127.0.0.1:" +
                    std::to_string(FreeTcpPort()) + "/update\n");
  EVENT_DATA &e = AddEvent("更新", 0, 2);
  SetField(e.Service, "loop");
  e.Weekday = static_cast<uint8_t>((DayOfWeek(Now()) + 1) % 7);  // the day after tomorrow
  ExecuteEvent(service_, 0, e);
  EXPECT_GE(+e.LastResult, 90);
  EXPECT_LE(+e.LastResult, 99);
  EXPECT_EQ(e.RetryCount, 1);
  // The weekly run lies more than half a day off, so the retry rule books its first step, five
  // minutes from now; the log line below names the booked time.
  EXPECT_NEAR(e.NextTime, Now() + 5 * kMinute, 5.0 / 86400);
  EXPECT_NE(ActivityLog().find("　 再試行の予約をしました > " + FormatShortStamp(+e.NextTime) + "\r\n"),
            std::string::npos);
}

// The definition cannot be found under plug-in/ and the run fails with 82; the service writes one
// error entry for it.
TEST_F(SchedulerCore, MissingDefinitionGives82) {
  EVENT_DATA &e = AddEvent("更新", 0, 1);
  SetField(e.Service, "../velk");  // never leaves plug-in/
  ExecuteEvent(service_, 0, e);
  EXPECT_EQ(+e.LastResult, 82);
  ASSERT_EQ(entries_.size(), 1u);
}

// --- Start-up events ---

TEST_F(SchedulerCore, StartupEventsByMode) {
  AddEvent("有効", 1, 6);
  AddEvent("無効", 1, 6).Enabled = 0;
  AddEvent("毎日", 1, 1).NextTime = 0;

  // The windowed mode queues only the enabled start-up event and marks its row due; the disabled
  // one gets no time and no icon, and the daily event is not touched.
  QueueStartupEvents(windowed_);
  EXPECT_GT(+EventList[0]->NextTime, 0);
  EXPECT_EQ(+EventList[1]->NextTime, 0);
  EXPECT_EQ(+EventList[2]->NextTime, 0);
  EXPECT_EQ(view_.icons[0], IconDue);
  EXPECT_FALSE(view_.icons.count(1));

  // Cleared so the service's queueing can be seen.
  EventList[0]->NextTime = 0;
  // The service also queues the disabled start-up event.
  QueueStartupEvents(service_);
  EXPECT_GT(+EventList[0]->NextTime, 0);
  EXPECT_GT(+EventList[1]->NextTime, 0);
  EXPECT_EQ(+EventList[2]->NextTime, 0);
}

// --- IP-change trigger ---

TEST_F(SchedulerCore, AddressChangeTriggerByMode) {
  // Three address-change events far from due: row 0 ran 10 minutes ago, row 1 already holds the
  // new address, row 2 is switched off.
  FakeAdapter("192.0.2.50");
  Settings.CheckIPAddress = "192.0.2.1";
  ProtectInterval = 1.0 / 24;
  for (bool service : {false, true}) {
    FreeEvents();
    std::remove(File("velk.dat").c_str());
    EVENT_DATA &recent = AddEvent("最近", 0, 5);
    recent.LastTime = Now() - 10 * kMinute;
    recent.NextTime = Now() + 20;
    AddEvent("登録済み", 0, 5).NextTime = Now() + 20;
    SetField(EventList[1]->LastIP, "192.0.2.50");
    AddEvent("外した", 0, 5).NextTime = Now() + 20;
    view_.unchecked = {{2, true}};
    EventList[2]->Enabled = service ? 0 : 1;  // windowed: the box decides; service: the byte
    Settings.CheckIPAddress = "192.0.2.1";
    // A zero countdown lets CheckIP check now; after the check it is set back to CheckInterval *
    // 60.
    Scheduler.IPCheckCountdown = 0;

    if (service)
      CheckIP(service_);
    else
      CheckIP(windowed_);

    EXPECT_EQ(Settings.CheckIPAddress, "192.0.2.50");
    EXPECT_EQ(Scheduler.IPCheckCountdown, Settings.CheckInterval * 60);
    // Rows 1 and 2 are not triggered: one already knows the address, the other is off.
    EXPECT_GT(+EventList[1]->NextTime, Now() + 19);
    EXPECT_GT(+EventList[2]->NextTime, Now() + 19);
    EVENT_DATA saved{};
    if (service) {
      // Protection applied and each triggered record saved at once.
      EXPECT_NEAR(recent.NextTime, recent.LastTime + 1.0 / 24, 1e-9);
      ASSERT_TRUE(SavedRecord(0, saved));
      EXPECT_EQ(+saved.NextTime, +recent.NextTime);
    } else {
      // The windowed mode makes the recent row due at once without protection and saves nothing;
      // it shows the address and appends the check to panel 1.
      EXPECT_LE(+recent.NextTime, Now());
      EXPECT_FALSE(SavedRecord(0, saved));
      EXPECT_EQ(view_.icons[0], IconDue);
      EXPECT_EQ(view_.address, "192.0.2.50");
      EXPECT_EQ(view_.panel[1], "CheckIP... 192.0.2.50");
    }
  }
  // The change is logged with old and new address, and the new address is written to velk.ini.
  EXPECT_NE(ActivityLog().find("○ " + Stamped(" IPアドレスが変わりました 192.0.2.1 -> 192.0.2.50\r\n")),
            std::string::npos);
  EXPECT_NE(ReadTestFile(File("velk.ini")).find("CheckIPAddress=192.0.2.50"), std::string::npos);
}

// A log that cannot be written must not leave a run or a check half done: the event would run
// again on every tick and an address change would mail on every check.
TEST_F(SchedulerCore, LogFaultsNeitherCutARunNorACheckShortByMode) {
  // A file named log stands where the log folder should be, so events.log cannot be written in
  // either mode.
  FakeAdapter("192.0.2.50");
  WriteTestFile(File("log"), "a file where the folder should be");
  for (bool service : {false, true}) {
    FreeEvents();
    entries_.clear();
    view_.panel[1].clear();
    TSchedulerPolicy &policy = service ? static_cast<TSchedulerPolicy &>(service_) : windowed_;
    // File faults reach the current policy: the windowed one shows them in panel 1, the service
    // writes a warning entry.
    SetFileFaultSink([&policy](const std::string &text) { policy.FileFault(text); });
    EVENT_DATA &e = AddEvent("切断", 3, 5);
    e.NextTime = Now() + 20;
    Settings.CheckIPAddress = "192.0.2.1";
    // Cleared so the run's own pause of 5 can be seen.
    Scheduler.PauseCountdown = 0;

    CheckIP(policy);
    EXPECT_EQ(Settings.CheckIPAddress, "192.0.2.50");
    EXPECT_NE(ReadTestFile(File("velk.ini")).find("CheckIPAddress=192.0.2.50"), std::string::npos);
    EXPECT_LE(+e.NextTime, Now());  // triggered
    // The run still ends: result 0, next run booked past the 20 days, pause begun.
    ExecuteEvent(policy, 0, e);
    EXPECT_EQ(+e.LastResult, 0);
    EXPECT_GT(+e.NextTime, Now() + 20);  // the next run is booked: it does not run again now
    EXPECT_EQ(Scheduler.PauseCountdown, 5);
    if (service) {
      ASSERT_FALSE(entries_.empty());
      EXPECT_EQ(entries_[0].kind, LogKindWarning);
      EXPECT_NE(entries_[0].text.find("events.log"), std::string::npos) << entries_[0].text;
    } else {
      EXPECT_NE(view_.panel[1].find("events.log"), std::string::npos) << view_.panel[1];
    }
    // The sink holds a reference to policy, so it is removed before that reference goes out of
    // scope.
    SetFileFaultSink(nullptr);
  }
}

TEST_F(SchedulerCore, AFailedSaveIsBookedAndMadeOnTheNextTick) {
  FakeAdapter("192.0.2.50");
  TWindowedScheduler tick(windowed_);
  AddEvent("切断", 3, 4).NextTime = Now() - kMinute;
  // A directory named velk.dat cannot be replaced by the save.
  ASSERT_EQ(mkdir(File("velk.dat").c_str(), 0755), 0);  // velk.dat cannot be replaced
  tick.Tick();
  EXPECT_EQ(+EventList[0]->LastResult, 0);
  EXPECT_NE(view_.panel[1].find("velk.dat"), std::string::npos) << view_.panel[1];
  ASSERT_EQ(rmdir(File("velk.dat").c_str()), 0);
  tick.Tick();  // the pause after the run; the booked save goes out first
  EVENT_DATA saved{};
  ASSERT_TRUE(SavedRecord(0, saved));
  EXPECT_EQ(+saved.LastResult, 0);
  // The saved record matches the list, so the save booked after the run was not lost.
  EXPECT_EQ(+saved.NextTime, +EventList[0]->NextTime);
}

TEST_F(SchedulerCore, FirstDetectionOnlyStoresTheAddress) {
  // With no known address the found one is only stored: nothing is triggered and nothing is
  // logged.
  FakeAdapter("192.0.2.50");
  AddEvent("変化時", 0, 5).NextTime = Now() + 20;
  CheckIP(windowed_);
  EXPECT_EQ(Settings.CheckIPAddress, "192.0.2.50");
  EXPECT_GT(+EventList[0]->NextTime, Now() + 19);
  EXPECT_EQ(ActivityLog(), "");
  // A difference in letter case only is no change.
  Settings.CheckIPAddress = "192.0.2.50";
  CheckIP(windowed_);
  EXPECT_GT(+EventList[0]->NextTime, Now() + 19);
}

// Both modes mail on a change; the mails are converted with ToUtf8 before their subjects are
// searched.
TEST_F(SchedulerCore, AddressChangeMailListsTheTriggeredEvents) {
  SmtpSink sink;
  MailTo(sink.Port());
  FakeAdapter("192.0.2.50");
  Settings.CheckIPAddress = "192.0.2.1";
  AddEvent("一", 0, 5);
  AddEvent("二", 0, 5);
  CheckIP(windowed_);
  EXPECT_EQ(view_.panel[1], "Messaging...Successful.");
  // The known address is set back so the service sees the same change.
  Settings.CheckIPAddress = "192.0.2.1";
  CheckIP(service_);
  const std::string first = ToUtf8(sink.Message(1)), second = ToUtf8(sink.Message(2));
  EXPECT_NE(first.find("Subject: +++ Velk Event Message +++"), std::string::npos);
  EXPECT_NE(second.find("Subject: +++ Velk Service Event Messages +++"), std::string::npos);
}

// --- Ping trigger (in a network namespace of its own, where echo requests go unanswered) ---

namespace {

// Runs body in a forked child that moves into a new network namespace with loopback up, and
// returns what body returned through a pipe. Changes body makes in memory stay in the child; only
// the returned string and files reach the parent. The child returns a text starting with "SKIP"
// when the namespace or loopback cannot be set up.
std::string InOwnNetwork(const std::function<std::string()> &body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "SKIP pipe";
  pid_t pid = fork();
  if (pid == 0) {
    // Each side closes the end it does not use, so the parent's read sees end of file once the
    // child exits.
    close(fds[0]);
    std::string text;
    if (unshare(CLONE_NEWNET) != 0)
      text = "SKIP unshare";
    else if (std::system("ip link set lo up") != 0)
      text = "SKIP lo";
    else
      text = body();
    ssize_t n = write(fds[1], text.data(), text.size());
    (void)n;
    // _exit leaves without running exit handlers or gtest teardown in the child's copy of the
    // process.
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  // Reaps the child after its output has been read.
  waitpid(pid, nullptr, 0);
  return out;
}

// Writes a value to a /proc/sys file; a failed open or write is ignored and shows up as a mismatch
// in the expected string.
void WriteProc(const char *path, const char *value) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = write(fd, value, std::strlen(value));
  (void)n;
  close(fd);
}

}  // namespace

TEST_F(SchedulerCore, LostPingTriggerByMode) {
  for (bool service : {false, true}) {
    const std::string out = InOwnNetwork([&]() {
      // Lets any group open unprivileged ICMP echo sockets in this namespace.
      WriteProc("/proc/sys/net/ipv4/ping_group_range", "0 2147483647");
      std::remove(File("log/events.log").c_str());
      Settings.PingMode = 0x11;
      Settings.PingHost = "127.0.0.1";
      AddEvent("DNS", 0, 1).NextTime = Now() + 20;
      AddEvent("固定", 0, 1).NextTime = Now() + 20;
      SetField(EventList[1]->FixedIP, "192.0.2.8");
      AddEvent("命令", 1, 1).NextTime = Now() + 20;
      TSchedulerPolicy &policy = service ? static_cast<TSchedulerPolicy &>(service_) : windowed_;
      PingStep(policy);  // answered
      std::string text = std::to_string(Scheduler.LastPingResult);
      // From here the kernel in this namespace answers no echo requests, so the next ping is lost.
      WriteProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1");
      PingStep(policy);  // lost: triggers
      text += " " + std::to_string(Scheduler.LastPingResult);
      text += EventList[0]->NextTime <= Now() ? " due" : " later";
      text += EventList[1]->NextTime <= Now() ? " due" : " later";
      text += EventList[2]->NextTime <= Now() ? " due" : " later";
      EVENT_DATA saved{};
      text += SavedRecord(2, saved) ? " saved" : " unsaved";
      PingStep(policy);  // lost again: no second trigger
      const std::string log = ActivityLog();
      text += " " + std::to_string(std::count(log.begin(), log.end(), '\n'));
      return text;
    });
    if (out.rfind("SKIP", 0) == 0) GTEST_SKIP() << out;
    // Traced: result 0 then 1; only the DNS event without a fixed address is made due; the service
    // also saves record 2; the log gets one two-line entry, so the second loss does not trigger
    // again.
    EXPECT_EQ(out, service ? "0 1 due later later saved 2" : "0 1 due later later unsaved 2");
  }
}

// --- Ticks ---

TEST_F(SchedulerCore, WindowedTickFollowsTheCheckBoxes) {
  // Row 0 has its box cleared and is not run: the tick copies the box into Enabled. Row 1 has a
  // cleared box too, but its run-now flag runs it and is then cleared.
  FakeAdapter("192.0.2.50");
  TWindowedScheduler tick(windowed_);
  AddEvent("外した", 3, 4).NextTime = Now() - kMinute;
  AddEvent("今すぐ", 3, 4).NextTime = Now() - kMinute;
  EventList[1]->RunNowFlag = 1;
  view_.unchecked = {{0, true}, {1, true}};
  tick.Tick();  // first tick: address check, then the run-now event despite its cleared box
  EXPECT_EQ(EventList[0]->Enabled, 0);
  EXPECT_EQ(EventList[1]->Enabled, 1);
  EXPECT_EQ(+EventList[0]->LastResult, -1);
  EXPECT_EQ(+EventList[1]->LastResult, 0);
  EXPECT_EQ(EventList[1]->RunNowFlag, 0);
  // Busy is back to 0 once the run has ended.
  EXPECT_EQ(tick.Busy, 0);
  EXPECT_EQ(view_.icons[1], IconRunning);
  EXPECT_EQ(Scheduler.PauseCountdown, 5);
  EVENT_DATA saved{};
  ASSERT_TRUE(SavedRecord(1, saved));
  EXPECT_EQ(+saved.LastResult, 0);
  tick.Tick();  // pause
  // The pause of 5 ends in one tick; ticks count down in steps of 5, as the dial test's 600 to 595
  // also shows.
  EXPECT_EQ(Scheduler.PauseCountdown, 0);
  tick.Tick();  // ping step (off), nothing due
  // Ping is off, so the step only restarts its countdown at PingInterval * 60.
  EXPECT_EQ(Scheduler.PingCountdown, Settings.PingInterval * 60);
}

TEST_F(SchedulerCore, ServiceTickLoadsFirstThenChecksThenRuns) {
  FakeAdapter("192.0.2.50");
  // EventInterval=30 gives ProtectInterval 30 minutes, 30/1440 of a day, once the service has
  // loaded velk.ini.
  WriteTestFile(File("velk.ini"), "[Option]\nLog=1\nCheckMode=1\nCheckNotPrivate=0\nEventInterval=30\n");
  {
    AddEvent("起動時", 3, 6);
    AddEvent("無効の起動時", 3, 6).Enabled = 0;
    // The records reach the service only through velk.dat, as at a real start.
    SaveEvents(EventsPath);
    FreeEvents();
  }
  TServiceScheduler tick(service_);
  tick.ProgramFolder = [this]() { return dir_.path(); };
  // The first tick loads settings and list, logs the start and queues both start-up events, but
  // runs nothing.
  tick.Tick();
  EXPECT_EQ(ServicePhase, 0);
  ASSERT_EQ(entries_.size(), 1u);
  EXPECT_EQ(entries_[0].kind, LogKindInformation);
  EXPECT_EQ(entries_[0].text, Stamped(" にサービスが開始しました"));
  EXPECT_DOUBLE_EQ(ProtectInterval, 30.0 / 1440);
  ASSERT_EQ(EventList.size(), 2u);
  EXPECT_GT(+EventList[1]->NextTime, 0);  // queued although disabled
  EXPECT_EQ(+EventList[0]->LastResult, -1);

  tick.Tick();  // address check, then the enabled start-up event
  EXPECT_EQ(Settings.CheckIPAddress, "192.0.2.50");
  EXPECT_EQ(+EventList[0]->LastResult, 0);
  EXPECT_EQ(+EventList[1]->LastResult, -1);
  EVENT_DATA saved{};
  ASSERT_TRUE(SavedRecord(0, saved));
  EXPECT_EQ(+saved.LastResult, 0);
}

TEST_F(SchedulerCore, ServicePausesWhileTheMarkerExists) {
  FakeAdapter("192.0.2.50");
  TServiceScheduler tick(service_);
  tick.ProgramFolder = [this]() { return dir_.path(); };
  tick.Tick();  // loads (nothing)
  AddEvent("今", 3, 4).NextTime = Now() - kMinute;
  // lock.dat in the program folder holds the service: phase -2, no runs and no saving of the list
  // while it exists.
  WriteTestFile(File("lock.dat"), "");
  tick.Tick();  // address check, then the marker: the event does not run
  EXPECT_EQ(ServicePhase, -2);
  EXPECT_EQ(+EventList[0]->LastResult, -1);
  EXPECT_FALSE(ServiceMaySaveEvents());
  tick.Tick();
  EXPECT_EQ(ServicePhase, -2);
  // The windowed program ended and left a list of its own: the service reloads it.
  FreeEvents();
  AddEvent("窓から", 3, 4).NextTime = Now() + 1;
  SaveEvents(EventsPath);
  std::remove(File("lock.dat").c_str());
  // With the marker gone, the service loads the list the windowed program left and returns to
  // phase 0 without logging a second start.
  tick.Tick();
  EXPECT_EQ(ServicePhase, 0);
  EXPECT_EQ(std::string(FieldText(EventList[0]->Title)), "窓から");
  EXPECT_EQ(entries_.size(), 1u);  // no second start entry
  EXPECT_TRUE(ServiceMaySaveEvents());
}

// --- Runs that cannot go on: the event fails, the list below it runs ---

namespace {

// A link to /proc/self/mem: it exists, but reading it from its start fails (EIO).
bool MakeUnreadable(const std::string &path) {
  // The link is left in place whatever the outcome; the result is true only when ReadWholeFile
  // throws EFileError on it.
  if (symlink("/proc/self/mem", path.c_str()) != 0) return false;
  std::string data;
  try {
    ReadWholeFile(path, data);
  } catch (const EFileError &) {
    return true;
  }
  return false;
}

}  // namespace

// A definition that exists but cannot be read fails the run with 82 in both modes, while the next
// due event still runs two ticks later.
TEST_F(SchedulerCore, AnUnreadableDefinitionIs82AndTheListRunsOn) {
  FakeAdapter("192.0.2.50");
  CreateDir(File("plug-in"));
  if (!MakeUnreadable(File("plug-in/locked.plg"))) GTEST_SKIP() << "no /proc/self/mem that fails to read";
  SmtpSink sink;
  std::string text82;
  // With an empty path, GetResultMessage gives the built-in text for 82.
  GetResultMessage(82, "", text82);
  for (bool service : {false, true}) {
    SCOPED_TRACE(service ? "service" : "windowed");
    StartOver();
    MailTo(sink.Port());
    AddEvent("鍵付き", 0, 4).NextTime = Now() - kMinute;
    SetField(EventList[0]->Service, "locked");
    AddEvent("切断", 3, 4).NextTime = Now() - kMinute;
    // The service's first tick reads velk.ini, so the mail settings are given there as well.
    const auto tick =
        Ticks(service, "Message=1\nSMTPServer=127.0.0.1\nSMTPPort=" + std::to_string(sink.Port()) +
                           "\nSendTo=admin@example.org\n");
    TSchedulerPolicy &policy = Policy(service);

    ASSERT_NO_THROW(tick());  // the address check, then the first due event
    const std::string caption = ExpectFirstFailed(policy, 82, "鍵付き", text82);
    EXPECT_EQ(+EventList[1]->LastResult, -1);
    // One sink serves both passes: the windowed mail is message 1, the service's message 2.
    const std::string mail = sink.Message(service ? 2 : 1);
    EXPECT_NE(mail.find(service ? "Subject: +++ Velk Service Event Error!! +++\r\n"
                                : "Subject: +++ Velk Event Error!! +++\r\n"),
              std::string::npos)
        << mail;
    if (service) {
      ASSERT_EQ(entries_.size(), 2u);  // the start, then the failure
      EXPECT_EQ(entries_[1].kind, LogKindError);
      EXPECT_EQ(entries_[1].text, caption + "\r\n" + text82 + "\r\n");
    }

    tick();  // the pause after a run
    EXPECT_EQ(+EventList[1]->LastResult, -1);
    tick();  // the next due event in the list
    EXPECT_EQ(+EventList[1]->LastResult, 0);
  }
}

// An exception that leaves a run half-way (here a file fault from a sink) fails the run: it is
// recorded and reported like any failure, and the event is not chosen again on the next tick.
TEST_F(SchedulerCore, ARunCutShortByAnExceptionFailsAndIsNotChosenAgain) {
  FakeAdapter("192.0.2.50");
  std::string text103;
  GetResultMessage(103, "", text103);
  for (bool service : {false, true}) {
    SCOPED_TRACE(service ? "service" : "windowed");
    StartOver();
    AddEvent("壊れる", 3, 4).NextTime = Now() - kMinute;
    EventList[0]->RetryCount = 2;  // a failure that is no network failure ends the ladder
    AddEvent("次", 3, 4).NextTime = Now() - kMinute;
    const auto tick = Ticks(service);
    TSchedulerPolicy &policy = Policy(service);
    // The hang-up event's "Hungup..." activity throws a file fault once, in each mode's own
    // display.
    if (service)
      service_.failOnActivity = "Hungup...";
    else
      view_.failOnPanel = "Hungup...";

    ASSERT_NO_THROW(tick());
    ExpectFirstFailed(policy, 103, "壊れる", text103);
    // The run time is kept to show later that the failed event is not run again.
    const double ranAt = EventList[0]->LastTime;
    EXPECT_GT(ranAt, 0);
    // The failure is no network failure, so the retry count drops from 2 to 0.
    EXPECT_EQ(EventList[0]->RetryCount, 0);
    if (service) {
      ASSERT_EQ(entries_.size(), 3u);  // the start, the file fault, the failure
      EXPECT_EQ(entries_[1].kind, LogKindWarning);
      EXPECT_NE(entries_[1].text.find("/velk/sink"), std::string::npos) << entries_[1].text;
      EXPECT_EQ(entries_[2].kind, LogKindError);
      EXPECT_EQ(ServicePhase, 0);
    } else {
      EXPECT_NE(view_.panel[1].find("/velk/sink"), std::string::npos) << view_.panel[1];
      // The windowed tick is no longer busy, and its last view call enables the menu again.
      EXPECT_EQ(windowedTick_->Busy, 0);
      ASSERT_FALSE(view_.calls.empty());
      EXPECT_EQ(view_.calls.back(), "EnableMenu");
    }

    tick();  // the pause
    tick();  // the next due event, not the failed one again
    EXPECT_EQ(+EventList[1]->LastResult, 0);
    // LastTime unchanged: the failed event was not run on the following ticks.
    EXPECT_EQ(+EventList[0]->LastTime, ranAt);
  }
}

// A close asked while the address check lets window messages run (a signal, Exit): the tick
// starts no event, so the window can close at its end.
TEST_F(SchedulerCore, ACloseAskedDuringTheCheckStartsNoEvent) {
  FakeAdapter("192.0.2.50");
  TWindowedScheduler tick(windowed_);
  AddEvent("今", 3, 4).NextTime = Now() - kMinute;
  // Each message pump during the check sets a pending close.
  view_.onProcessMessages = [this] { view_.closePending = true; };
  tick.Tick();
  EXPECT_EQ(Settings.CheckIPAddress, "192.0.2.50");  // the check ran
  EXPECT_EQ(+EventList[0]->LastResult, -1);
  EXPECT_LE(+EventList[0]->NextTime, Now());
  EXPECT_EQ(tick.Busy, 0);
  EXPECT_FALSE(view_.icons.count(0));
  // No run started, so no pause begins and the event stays due.
  EXPECT_EQ(Scheduler.PauseCountdown, 0);
}

// --- Dial-up ---

TEST_F(SchedulerCore, DialNotifierByMode) {
  const std::string errorText = GetRasStatusText(0, 691);
  // The windowed notifier sets the state and appends to panel 1: 5 on connect, 2 on disconnect; an
  // error code shows the RAS text in panel 0.
  DialNotify(windowed_, RASCS_Connected, 0);
  EXPECT_EQ(Scheduler.DialState, 5);
  EXPECT_EQ(view_.panel[1], "Connected!");
  DialNotify(windowed_, RASCS_Disconnected, 0);
  EXPECT_EQ(Scheduler.DialState, 2);
  EXPECT_EQ(view_.panel[1], "Connected!Disconnected!");
  DialNotify(windowed_, RASCS_OpenPort, 691);
  EXPECT_EQ(view_.panel[0], errorText);

  Scheduler.DialState = 1;
  DialNotify(service_, RASCS_AuthNotify, 0);  // other states change nothing
  EXPECT_EQ(Scheduler.DialState, 1);
  DialNotify(service_, RASCS_Connected, 0);
  EXPECT_EQ(Scheduler.DialState, 5);
  // A connect reported to the service changes no status text; an error sets state 2 and the RAS
  // text.
  EXPECT_EQ(ServiceStatusText.Get(), "");
  DialNotify(service_, RASCS_OpenPort, 691);
  EXPECT_EQ(Scheduler.DialState, 2);
  EXPECT_EQ(ServiceStatusText.Get(), errorText);
}

TEST_F(SchedulerCore, DialModeTwoDialsFirstAndRecordsNothing) {
  // The phonebook given through VELK_RAS_PHONEBOOK has an entry "isp" whose dial connects;
  // RasFreeLibrary is called before the dial and again at the end, around the change of the
  // variable.
  WriteTestFile(File("phonebook"), "[isp]\nDial=connect\nDelay=100\n");
  setenv("VELK_RAS_PHONEBOOK", File("phonebook").c_str(), 1);
  RasFreeLibrary();
  TServiceScheduler tick(service_);  // makes ServiceDialCallback reach this policy
  EVENT_DATA &e = AddEvent("回線", 0, 4);
  e.DialMode = 2;
  SetField(e.CommandLine, "isp");
  e.NextTime = Now() - kMinute;
  const double due = e.NextTime;
  // Dial mode 2 dials first: nothing is recorded, the event stays due at the same time, and the
  // dial wait starts at 180.
  ExecuteEvent(service_, 0, e);
  EXPECT_EQ(+e.LastResult, -1);
  EXPECT_EQ(+e.NextTime, due);
  EXPECT_EQ(Scheduler.DialCountdown, 180);
  // Polls up to 100 times every 20 ms, two seconds in all, for the notifier to report the
  // connection.
  for (int i = 0; i < 100 && Scheduler.DialState == 1; ++i) usleep(20000);
  EXPECT_EQ(Scheduler.DialState, 5);
  // The program's own dial-up failed and was not hung up yet: 103 without dialling.
  HangUpAll();
  Scheduler.DialState = 2;
  ExecuteEvent(service_, 0, e);
  EXPECT_EQ(+e.LastResult, 103);
  unsetenv("VELK_RAS_PHONEBOOK");
  RasFreeLibrary();
}

TEST_F(SchedulerCore, DialEntryFailureGives103WithTheRasText) {
  EVENT_DATA &e = AddEvent("回線", 0, 4);
  e.DialMode = 2;
  SetField(e.CommandLine, "isp");
  ExecuteEvent(windowed_, 0, e);  // no remote access here: DialEntry gives 1
  EXPECT_EQ(+e.LastResult, 103);
  // The failed dial leaves the state at 0, and panel 0 shows the RAS text for error 1.
  EXPECT_EQ(Scheduler.DialState, 0);
  EXPECT_EQ(view_.panel[0], GetRasStatusText(0, 1));
}

// After a time-out or a drop the failure shows the text of 103, never an earlier run's; an
// error the notifier reported stays.
TEST_F(SchedulerCore, FailedDialUpReportsItsOwnText) {
  // Both schedulers are built so that dial callbacks during a run reach either policy.
  TWindowedScheduler windowedTick(windowed_);
  TServiceScheduler serviceTick(service_);
  std::string text103;
  GetResultMessage(103, "", text103);
  const std::string rasText = GetRasStatusText(0, 691);
  for (TSchedulerPolicy *policy :
       {static_cast<TSchedulerPolicy *>(&windowed_), static_cast<TSchedulerPolicy *>(&service_)}) {
    for (bool notifierError : {false, true}) {
      FreeEvents();
      EVENT_DATA &e = AddEvent("回線", 0, 4);
      e.DialMode = 2;
      SetField(e.CommandLine, "isp");
      // A status text from an earlier run, which the failure must replace unless the notifier
      // reported an error.
      policy->SetStatusText("前回の結果");
      Scheduler.DialState = 1;
      // Reset on each pass so the previous pass's notifier error does not carry over.
      Scheduler.DialErrorShown = false;
      if (notifierError)
        DialNotify(*policy, RASCS_Authenticate, 691);
      else
        Scheduler.DialState = 2;  // what the dial wait leaves at its time-out
      ExecuteEvent(*policy, 0, e);
      EXPECT_EQ(+e.LastResult, 103);
      EXPECT_EQ(policy->StatusText(), notifierError ? rasText : text103) << notifierError;
      EXPECT_NE(ActivityLog().find("　 " + (notifierError ? rasText : text103) + "\r\n"), std::string::npos);
    }
  }
}

// A notifier that answers before DialEntry returns is not overwritten by the wait for it.
TEST_F(SchedulerCore, FastNotifierIsNotOverwritten) {
  // Two entries marked Inline: one connects, one fails with error 676, both reported before
  // DialEntry returns.
  WriteTestFile(File("phonebook"), "[fast]\nInline=1\n[fast fail]\nInline=1\nDial=fail 676\n");
  setenv("VELK_RAS_PHONEBOOK", File("phonebook").c_str(), 1);
  RasFreeLibrary();
  TWindowedScheduler windowedTick(windowed_);
  TServiceScheduler serviceTick(service_);
  for (TSchedulerPolicy *policy :
       {static_cast<TSchedulerPolicy *>(&windowed_), static_cast<TSchedulerPolicy *>(&service_)}) {
    for (const char *entry : {"fast", "fast fail"}) {
      // Each pass starts with nothing dialled and an empty status text.
      HangUpAll();
      Scheduler.DialState = 0;
      policy->SetStatusText("");
      FreeEvents();
      EVENT_DATA &e = AddEvent("回線", 0, 4);
      e.DialMode = 2;
      SetField(e.CommandLine, entry);
      ExecuteEvent(*policy, 0, e);
      EXPECT_EQ(+e.LastResult, -1) << entry;  // dialling started: nothing recorded
      const bool fails = std::string(entry) == "fast fail";
      EXPECT_EQ(Scheduler.DialState, fails ? 2 : 5) << entry;
      // The failing entry leaves state 2 and its RAS text, the connecting one state 5 and no text:
      // the wait for the notifier did not overwrite them.
      EXPECT_EQ(policy->StatusText(), fails ? GetRasStatusText(0, 676) : "") << entry;
    }
  }
  HangUpAll();
  unsetenv("VELK_RAS_PHONEBOOK");
  RasFreeLibrary();
}

TEST_F(SchedulerCore, WindowedDialWaitTimesOutThenHangsUp) {
  TWindowedScheduler tick(windowed_);
  Scheduler.DialState = 1;
  Scheduler.DialCountdown = 5;
  // Countdowns far from zero, so any change to them shows that a tick did more than the dial wait.
  Scheduler.IPCheckCountdown = 600;
  Scheduler.PingCountdown = 600;
  // The countdown goes from 5 to 0 while the state is still dialling.
  tick.Tick();
  EXPECT_EQ(Scheduler.DialCountdown, 0);
  EXPECT_EQ(Scheduler.DialState, 1);
  view_.panel[1] = "Dialup...";
  // The time-out: state 2, the caption, and "TimeOut." appended to panel 1.
  tick.Tick();
  EXPECT_EQ(Scheduler.DialState, 2);
  EXPECT_EQ(view_.caption, "ダイヤルアップにてタイムアウトしました");
  EXPECT_EQ(view_.panel[1], "Dialup...TimeOut.");
  EXPECT_EQ(Scheduler.IPCheckCountdown, 600);  // nothing else on those ticks
  tick.Tick();                                 // idle tick: the failed dial-up is hung up
  EXPECT_EQ(Scheduler.DialState, 0);
  // Only this idle tick counts the address check down again, 600 to 595.
  EXPECT_EQ(Scheduler.IPCheckCountdown, 595);
}
