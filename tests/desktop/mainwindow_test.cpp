// The main window: start-up over velk.ini/velk.dat fixtures, the rows, the close rules, and
// what the window does with an exception in a tick.
#include "desktop/MainWindow.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTranslator>
#include <QTreeWidget>
#include <QWindow>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "desktop/program.h"
#include "desktop/sjistext.h"
#include "desktop/trayhost.h"
#include "engine/dial.h"
#include "engine/evdat.h"
#include "engine/fixedtext.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "tests/desktop/support/desktop_util.h"
#include "tests/desktop/support/dialog_script.h"
#include "tests/desktop/support/main_fixture.h"

namespace {

// Converts with ToSjis into a fresh string, so the window's QString texts can be compared with the
// narrow literals of these tests, which are in the window's Shift-JIS form (as kTaroSjis below
// is).
std::string Sjis(const QString &text) {
  std::string out;
  ToSjis(text, out);
  return out;
}

}  // namespace

// --- Start-up ---

struct StartCase {
  // Printed by PrintTo and returned by the suite's name generator, so it must be a valid, unique
  // test name made of letters, digits and underscores.
  const char *name;
  // Handed to WriteIni as its first argument; the cases give CRLF-ended key=value lines such as
  // "Minimize= 1".
  std::string optionLines;
  // Whole ini sections after the option lines, also CRLF-ended; an empty string writes none.
  std::string otherSections;
  // The position the window must have after ShowAtStart.
  int left, top;
  // Expected in both the StartMinimized global and the window's own minimised state.
  bool minimized;
};

// gtest calls this overload to print a parameter in failure messages, so only the case name
// appears instead of a dump of the struct's bytes.
void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

// Adds the StartCase parameter to the MainWindowTest fixture, which supplies WriteIni, Start and
// File.
class StartUp : public MainWindowTest, public testing::WithParamInterface<StartCase> {};

// Worked case: "PositionNotANumber" writes Left=abc and Top=7x; neither is taken, not even the 7
// of "7x", so the window keeps 100,100 as in "Fresh".
TEST_P(StartUp, FromTheIniFile) {
  const StartCase &c = GetParam();
  WriteIni(c.optionLines, c.otherSections);
  TForm1 &form = Start();
  form.ShowAtStart();
  // The position is checked after ShowAtStart, the step that places the window.
  EXPECT_EQ(form.pos(), QPoint(c.left, c.top));
  EXPECT_EQ(StartMinimized, c.minimized);
  // Without a tray (offscreen) a minimised start is an icon, never a hidden window.
  EXPECT_EQ(form.isMinimized(), c.minimized);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(Sjis(form.windowTitle()), "Velk");
  // Panel(0) gives the panel text as the window holds it and StatusPanels[0] the label on screen;
  // both must carry the same version text.
  EXPECT_EQ(form.Panel(0), "Velk/1.62");
  EXPECT_EQ(Sjis(form.StatusPanels[0]->text()), "Velk/1.62");
  EXPECT_EQ(form.IP_View->text(), QString());
  // A started window ticks every 5000 ms; the tick tests below drive Timer1Timer by hand instead
  // of waiting.
  EXPECT_TRUE(form.Timer1.isActive());
  EXPECT_EQ(form.Timer1.interval(), 5000);
  // Start-up leaves the address-check countdown at zero; the tick tests below note that the first
  // tick does the address check.
  EXPECT_EQ(Scheduler.IPCheckCountdown, 0);
  // lock.dat is the marker of a running program: it exists and is empty once the window has
  // started.
  EXPECT_TRUE(std::filesystem::exists(File("lock.dat")));
  EXPECT_EQ(std::filesystem::file_size(File("lock.dat")), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Window, StartUp,
    testing::Values(StartCase{"Fresh", "", "", 100, 100, false},
                    StartCase{"SavedPosition", "", "[Window]\r\nLeft=150\r\nTop=120\r\n", 150, 120, false},
                    StartCase{"PositionNotANumber", "", "[Window]\r\nLeft=abc\r\nTop=7x\r\n", 100, 100,
                              false},
                    StartCase{"MinimizedWithBlanks", "Minimize= 1 \r\n", "", 100, 100, true},
                    StartCase{"NotMinimized", "Minimize=2\r\n", "", 100, 100, false}),
    [](const testing::TestParamInfo<StartCase> &param) { return std::string(param.param.name); });

// lock.dat is made as the logs are written: never through a link (the window runs on without
// the marker) nor into another name of a file elsewhere (a new file takes the name).
TEST_F(MainWindowTest, LockFileIsNeverMadeThroughALinkOrAnotherName) {
  // A folder apart from the program's, so the file a link points at lies outside the folder the
  // program cleans up.
  TempDir outside;
  const std::string elsewhere = outside.file("elsewhere");
  // Known contents that must survive both cases unchanged: lock.dat is never written through to
  // this file.
  WriteTestFile(elsewhere, "root's own\n");
  struct Case {
    const char *name;
    // Takes symlink or link, both POSIX calls of the form (target, new name) that return 0 on
    // success.
    int (*make)(const char *, const char *);
    bool marker;  // a regular lock.dat of one name is there afterwards
  } cases[] = {{"a link", symlink, false}, {"another name", link, true}};
  // Each case first removes lock.dat, so the name is free for the link it makes.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(File("lock.dat"));
    // lock.dat now names the outside file, through a symbolic link or as a second hard link.
    ASSERT_EQ(c.make(elsewhere.c_str(), File("lock.dat").c_str()), 0);
    Start();
    EXPECT_EQ(ReadTestFile(elsewhere), "root's own\n");
    // lstat looks at lock.dat itself, not at what a link points to. For the symbolic link S_ISREG
    // is false, so the marker is absent; for the hard link a link count of 1 and size 0 show a new
    // file took the name, since the shared file would have two links and its 11 bytes.
    struct stat st {};
    ASSERT_EQ(lstat(File("lock.dat").c_str(), &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size == 0, c.marker);
  }
}

TEST_F(MainWindowTest, StartupEventsAreDueWhenTicked) {
  // MakeEvent's third argument is the frequency: 6 is the start-up kind, shown as "起動時" in the
  // Rows table below.
  EVENT_DATA dns = MakeEvent("起動DNS", 0, 6, 0);
  // Worked number: with EventInterval=60 minutes and a last run 10 minutes ago, the next run
  // becomes kTestNow + 50 minutes, the value checked below.
  dns.LastTime = kTestNow - 10 * kMinute;  // ran 10 minutes ago: protection moves it
  EVENT_DATA off = MakeEvent("無効", 1, 6, 1);
  off.Enabled = 0;
  // A disabled start-up event with no next time: it is neither due nor given a time, and its
  // next-run column shows "--".
  off.NextTime = 0;
  EVENT_DATA cmd = MakeEvent("起動コマンド", 1, 6, 2);
  // The interval between runs in minutes, used by the protection that moves the first event.
  WriteIni("EventInterval=60\r\n");
  WriteEvents({dns, off, cmd});
  TForm1 &form = Start();
  EXPECT_EQ(form.RowIcon(0), IconDue);
  EXPECT_NEAR(EventList[0]->NextTime, kTestNow + 50 * kMinute, 1e-9);
  EXPECT_EQ(form.RowIcon(1), IconOtherNeverRun);
  // Unary plus makes a temporary value, so EXPECT_EQ, which takes its arguments by reference,
  // never binds to the record's field directly.
  EXPECT_EQ(+EventList[1]->NextTime, 0);
  EXPECT_EQ(Row(1, 4), "--");
  EXPECT_EQ(form.RowIcon(2), IconDue);
  // Without a recent last run the enabled start-up command stays due at once; kTestNow shows as
  // 2月1日 12:00.
  EXPECT_EQ(+EventList[2]->NextTime, kTestNow);
  EXPECT_EQ(Row(2, 4), "2月1日 12:00");
}

class LoadError : public MainWindowTest, public testing::WithParamInterface<const char *> {};

// A file that cannot be read: the box, no lock.dat, and nothing written over the files.
TEST_P(LoadError, EndsTheProgramUnsaved) {
  // The parameter names the file whose reading is made to fail; the other one stays readable.
  const std::string name = GetParam();
  WriteEvents({MakeEvent("大事", 0, 2, 0)});
  // Both files are kept byte for byte, to prove afterwards that a failed start wrote nothing over
  // them.
  const std::string dat = ReadTestFile(File("velk.dat")), ini = ReadTestFile(File("velk.ini"));
  // A file whose reading fails for everyone, root included.
  std::filesystem::rename(File(name), File(name + ".keep"));
  // The real file is moved aside and its name becomes a link to /proc/self/mem; the original comes
  // back under its name at the end.
  std::filesystem::create_symlink("/proc/self/mem", File(name));
  QString text, title;
  // The box is modal, so the handler that reads and closes it must be set before FormCreate opens
  // it, or the call would block.
  WhenModalOpens([&](QWidget *box) {
    text = BoxText(box);
    title = box->windowTitle();
    SaveScreenshot(box, "box_load_error");
    EXPECT_TRUE(ClickButton(box, "OK"));
  });
  form_ = std::make_unique<TForm1>();
  // FormCreate takes the program folder with a trailing slash and reports the failed load by
  // returning false.
  EXPECT_FALSE(form_->FormCreate(dir_.path() + "/"));
  EXPECT_EQ(Sjis(title), "ｴﾗｰ");
  EXPECT_TRUE(text.startsWith(FromSjis("ファイルを読み込めないため終了します\n"))) << text.toStdString();
  // The box names the file that could not be read.
  EXPECT_TRUE(text.contains(QString::fromStdString(name))) << text.toStdString();
  EXPECT_FALSE(std::filesystem::exists(File("lock.dat")));
  EXPECT_FALSE(form_->Timer1.isActive());
  EXPECT_TRUE(EventList.empty());
  // The link is still there, so the program did not replace the unreadable name with a file of its
  // own.
  EXPECT_TRUE(std::filesystem::is_symlink(File(name)));
  std::filesystem::remove(File(name));
  std::filesystem::rename(File(name + ".keep"), File(name));
  // With the original restored, both files match what was read before the start.
  EXPECT_EQ(ReadTestFile(File("velk.dat")), dat);
  EXPECT_EQ(ReadTestFile(File("velk.ini")), ini);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadError, testing::Values("velk.dat", "velk.ini"),
                         [](const testing::TestParamInfo<const char *> &param) {
                           // Drops the leading "velk." so the tests are named "dat" and "ini".
                           return std::string(param.param).substr(5);
                         });

// --- Rows ---

struct RowCase {
  const char *name;
  // Applied to the record from MakeEvent before it is written, to set the fields a case needs.
  std::function<void(EVENT_DATA &)> edit;
  // The expected texts of columns 1 to 4: kind, frequency, schedule and next run.
  const char *kind;
  const char *frequency;
  const char *schedule;
  const char *nextRun;
  int icon;
};

void PrintTo(const RowCase &c, std::ostream *os) { *os << c.name; }

class Rows : public MainWindowTest, public testing::WithParamInterface<RowCase> {};

// Each case writes one record, starts the window over it and compares its single row column by
// column.
TEST_P(Rows, ShowTheRecord) {
  const RowCase &c = GetParam();
  EVENT_DATA e = MakeEvent("行", 0, 1, 0);
  c.edit(e);
  WriteEvents({e});
  TForm1 &form = Start();
  ASSERT_EQ(form.ListView1->topLevelItemCount(), 1);
  EXPECT_EQ(Row(0, 0), "行");
  EXPECT_EQ(Row(0, 1), c.kind);
  EXPECT_EQ(Row(0, 2), c.frequency);
  EXPECT_EQ(Row(0, 3), c.schedule);
  EXPECT_EQ(Row(0, 4), c.nextRun);
  EXPECT_EQ(form.RowIcon(0), c.icon);
  // The row's check box mirrors the loaded record's Enabled flag.
  EXPECT_EQ(form.RowChecked(0), EventList[0]->Enabled != 0);
}

// The default record from MakeEvent is a daily DNS event at 09:05 due 2月2日 12:00, as the cases
// that leave those fields show; each case changes only what it names.
INSTANTIATE_TEST_SUITE_P(
    EventList, Rows,
    testing::Values(RowCase{"Once",
                            [](EVENT_DATA &e) {
                              e.Frequency = 0;
                              // A one-time event shows its date as the schedule, here
                              // "2027/03/04".
                              e.Date = EncodeDate(2027, 3, 4);
                            },
                            "ＤＮＳ更新", "１回", "2027/03/04", "2月2日 12:00", IconDnsNeverRun},
                    RowCase{"Daily", [](EVENT_DATA &e) { e.Time = EncodeTime(7, 5, 0); }, "ＤＮＳ更新",
                            "１日に１回", "07:05", "2月2日 12:00", IconDnsNeverRun},
                    RowCase{"WeeklySunday",
                            [](EVENT_DATA &e) {
                              e.Frequency = 2;
                              // Weekday 0 shows as 日曜日, and EventType 1 shows the command kind
                              // with the other kinds' never-run icon.
                              e.Weekday = 0;
                              e.EventType = 1;
                            },
                            "コマンド実行", "１週間に１回", "日曜日", "2月2日 12:00", IconOtherNeverRun},
                    RowCase{"MonthlyFifteenth",
                            [](EVENT_DATA &e) {
                              e.Frequency = 3;
                              // MonthDayIndex 2 selects the "15日" entry of the month-day table.
                              e.MonthDayIndex = 2;
                            },
                            "ＤＮＳ更新", "１ヶ月に１回", "15日", "2月2日 12:00", IconDnsNeverRun},
                    RowCase{"Periodic", [](EVENT_DATA &e) { e.Frequency = 4; }, "ＤＮＳ更新", "周期的",
                            "１時間毎", "2月2日 12:00", IconDnsNeverRun},
                    RowCase{"OnAddressChange",
                            [](EVENT_DATA &e) {
                              e.Frequency = 5;
                              // IntervalIndex 12 shows "(２８日毎)" in the schedule of an
                              // address-change event.
                              e.IntervalIndex = 12;
                            },
                            "ＤＮＳ更新", "IPアドレス変化時", "(２８日毎)", "2月2日 12:00", IconDnsNeverRun},
                    RowCase{"AtStartupDisabled",
                            [](EVENT_DATA &e) {
                              e.Frequency = 6;
                              e.Enabled = 0;
                              // Frequency 6 has no schedule text, and a NextTime of 0 shows "--"
                              // as the next run.
                              e.NextTime = 0;
                            },
                            "ＤＮＳ更新", "起動時", "--", "--", IconDnsNeverRun},
                    RowCase{"NextRunMorning",
                            [](EVENT_DATA &e) { e.NextTime = EncodeDate(2027, 2, 3) + EncodeTime(9, 5, 0); },
                            "ＤＮＳ更新", "１日に１回", "09:05", "2月3日 9:05", IconDnsNeverRun},
                    RowCase{"ShutdownKind", [](EVENT_DATA &e) { e.EventType = 2; }, "シャットダウン",
                            "１日に１回", "09:05", "2月2日 12:00", IconOtherNeverRun},
                    // A damaged record shows what it can and never reads outside the tables.
                    RowCase{"DamagedKindAndFrequency",
                            [](EVENT_DATA &e) {
                              // Both values lie outside their tables: the kind shows "*", and
                              // frequency and schedule stay empty.
                              e.EventType = 200;
                              e.Frequency = -1;
                            },
                            "*", "", "", "2月2日 12:00", IconOtherNeverRun},
                    RowCase{"DamagedWeekday",
                            [](EVENT_DATA &e) {
                              e.Frequency = 2;
                              // Weekday 9 has no name, so the schedule column stays empty while
                              // the frequency still shows.
                              e.Weekday = 9;
                            },
                            "ＤＮＳ更新", "１週間に１回", "", "2月2日 12:00", IconDnsNeverRun},
                    RowCase{"DamagedInterval",
                            [](EVENT_DATA &e) {
                              e.Frequency = 5;
                              // IntervalIndex 40 is past the interval table, so the schedule is
                              // empty.
                              e.IntervalIndex = 40;
                            },
                            "ＤＮＳ更新", "IPアドレス変化時", "", "2月2日 12:00", IconDnsNeverRun},
                    RowCase{"DamagedMonthDay",
                            [](EVENT_DATA &e) {
                              e.Frequency = 3;
                              // Index 4 already lies outside the month-day table, so the schedule
                              // is empty.
                              e.MonthDayIndex = 4;
                            },
                            "ＤＮＳ更新", "１ヶ月に１回", "", "2月2日 12:00", IconDnsNeverRun},
                    RowCase{"SucceededLastTime", [](EVENT_DATA &e) { e.LastResult = 3; }, "ＤＮＳ更新",
                            "１日に１回", "09:05", "2月2日 12:00", IconDnsNeverRun}),
    [](const testing::TestParamInfo<RowCase> &param) { return std::string(param.param.name); });

// Refresh1Click redraws every row's icon from the record: LastResult 0 gives IconSucceeded and 92
// gives IconFailed, replacing the due and running icons set by hand.
TEST_F(MainWindowTest, RefreshShowsTheLastResultInPlaceOfDueAndRunning) {
  EVENT_DATA ok = MakeEvent("成功", 0, 1, 0);
  ok.LastResult = 0;
  EVENT_DATA bad = MakeEvent("失敗", 1, 1, 1);
  bad.LastResult = 92;
  EVENT_DATA never = MakeEvent("未実行", 3, 1, 2);
  WriteEvents({ok, bad, never});
  TForm1 &form = Start();
  form.SetRowIcon(0, IconDue);
  form.SetRowIcon(1, IconRunning);
  form.Refresh1Click();
  EXPECT_EQ(form.RowIcon(0), IconSucceeded);
  EXPECT_EQ(form.RowIcon(1), IconFailed);
  // The third record was never run and is not a DNS event, so it keeps the other kinds' never-run
  // icon.
  EXPECT_EQ(form.RowIcon(2), IconOtherNeverRun);
}

// --- Close rules ---

struct CloseCase {
  const char *name;
  // The value put into Busy() before the close; non-zero means a run or a watch is going on.
  int busy;
  int dialState;
  bool startMinimized;
  // Set on the window before the close, as a chosen exit command would set it.
  bool exitRequested;
  bool terminate;  // a signal asks for the close instead of the user
  bool closes;
  // The number of beeps the fixture counted during the close.
  int beeps;
  // Whether the close left the window minimised instead of closing it.
  bool minimized;
};

void PrintTo(const CloseCase &c, std::ostream *os) { *os << c.name; }

class CloseRules : public MainWindowTest, public testing::WithParamInterface<CloseCase> {};

// One record is loaded and its row unchecked, then the close is asked for by close() or by
// RequestTerminate; the flags of the case decide whether Closed is emitted.
TEST_P(CloseRules, DecideTheClose) {
  const CloseCase &c = GetParam();
  EVENT_DATA off = MakeEvent("外した", 3, 1, 0);
  WriteIni(c.startMinimized ? "Minimize=1\r\n" : "");
  WriteEvents({off});
  TForm1 &form = Start();
  form.show();
  form.activateWindow();
  // The window is shown and made active, and the test stops here if the platform cannot activate
  // it, rather than failing later on the close result.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
  // The row is unchecked so that a close can be seen to carry the check box into the record and on
  // into velk.dat.
  form.ListView1->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  bool closed = false;
  QObject::connect(&form, &TForm1::Closed, [&] { closed = true; });
  // Busy() returns a reference, so the test can set the state the close rules read.
  form.Busy() = c.busy;
  Scheduler.DialState = c.dialState;
  form.ExitRequested = c.exitRequested;
  if (c.terminate)
    form.RequestTerminate();
  else
    form.close();
  // Lets queued work of the close run before the results are checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(closed, c.closes);
  EXPECT_EQ(beeps_, c.beeps);
  EXPECT_EQ(form.isMinimized(), c.minimized);
  // lock.dat goes only at the end of the program, after the save.
  EXPECT_TRUE(std::filesystem::exists(File("lock.dat")));
  // Whenever a close is refused with a beep, a pending exit request is dropped.
  if (c.beeps) {
    EXPECT_FALSE(form.ExitRequested);
  }
  if (c.closes) {
    EXPECT_FALSE(form.Timer1.isActive());
    const std::string ini = ReadTestFile(File("velk.ini"));
    // A close writes the window's current position into the [Window] section of velk.ini.
    EXPECT_NE(ini.find("[Window]\r\nLeft=" + std::to_string(form.pos().x()) +
                       "\r\nTop=" + std::to_string(form.pos().y()) + "\r\n"),
              std::string::npos)
        << ini;
    // The check box reaches the record; the program's end writes it.
    EXPECT_EQ(EventList[0]->Enabled, 0);
    // EndWindowedProgram saves the events, then removes lock.dat; true means the save succeeded.
    EXPECT_TRUE(EndWindowedProgram());
    EXPECT_FALSE(std::filesystem::exists(File("lock.dat")));
    EVENT_DATA saved{};
    ASSERT_TRUE(SavedRecord(0, saved));
    EXPECT_EQ(saved.Enabled, 0);
  }
  // Busy is put back to zero before the test ends, whatever value the case set.
  form.Busy() = 0;
}

// Worked rows: "Watching" with Busy 0xFFFF and "Dialling" with DialState 1 refuse an exit command
// with one beep; "DialFailedNotHungUp" refuses even without one. A start-minimised window
// minimises on a plain close, closes on the exit command, and a signal closes it except during a
// run.
INSTANTIATE_TEST_SUITE_P(
    Window, CloseRules,
    testing::Values(CloseCase{"Idle", 0, 0, false, false, false, true, 0, false},
                    CloseCase{"EventRunning", 2, 0, false, true, false, false, 1, false},
                    CloseCase{"Watching", 0xFFFF, 0, false, true, false, false, 1, false},
                    CloseCase{"Dialling", 0, 1, false, true, false, false, 1, false},
                    CloseCase{"DialFailedNotHungUp", 0, 2, false, false, false, false, 1, false},
                    CloseCase{"StartMinimizedMinimizes", 0, 0, true, false, false, false, 0, true},
                    CloseCase{"StartMinimizedExitCommand", 0, 0, true, true, false, true, 0, false},
                    CloseCase{"SignalWhileStartMinimized", 0, 0, true, false, true, true, 0, false},
                    CloseCase{"SignalWhileDialling", 0, 1, false, false, true, true, 0, false},
                    // A signal during a run closes once the run has ended (below).
                    CloseCase{"SignalDuringRun", 2, 0, false, false, true, false, 0, false}),
    [](const testing::TestParamInfo<CloseCase> &param) { return std::string(param.param.name); });

// A signal during a run is held: with Busy() at 1 nothing closes and lock.dat stays.
TEST_F(MainWindowTest, SignalDuringARunClosesWhenTheRunEnds) {
  TForm1 &form = Start();
  bool closed = false;
  QObject::connect(&form, &TForm1::Closed, [&] { closed = true; });
  form.Busy() = 1;
  form.RequestTerminate();
  EXPECT_FALSE(closed);
  EXPECT_TRUE(std::filesystem::exists(File("lock.dat")));
  form.Busy() = 0;
  // With the run over, the next tick finds the close request and closes.
  Scheduler.PauseCountdown = 5;  // the tick after the run: nothing to do but close
  form.Timer1Timer();
  EXPECT_TRUE(closed);
  // The held close ends like any other: the events are saved and lock.dat is removed.
  EXPECT_TRUE(EndWindowedProgram());
  EXPECT_FALSE(std::filesystem::exists(File("lock.dat")));
}

// Exit2 while busy is ignored outright: no close, no beep and no exit request, unlike a window
// close while busy.
TEST_F(MainWindowTest, ExitCommandDoesNothingWhileBusy) {
  TForm1 &form = Start();
  bool closed = false;
  QObject::connect(&form, &TForm1::Closed, [&] { closed = true; });
  form.Busy() = 3;
  form.FindAction("Exit2")->trigger();
  EXPECT_FALSE(closed);
  EXPECT_FALSE(form.ExitRequested);
  EXPECT_EQ(beeps_, 0);
  form.Busy() = 0;
  // Exit1 when idle closes the window.
  form.FindAction("Exit1")->trigger();
  EXPECT_TRUE(closed);
}

TEST_F(MainWindowTest, TrayWindowItemRestoresAMinimizedWindow) {
  TForm1 &form = Start();
  form.showMinimized();
  ASSERT_TRUE(form.isMinimized());
  // The "O1" action brings a minimised window back and leaves it visible.
  form.FindAction("O1")->trigger();
  EXPECT_FALSE(form.isMinimized());
  EXPECT_TRUE(form.isVisible());
}

// --- The tick: exceptions and the dial-up notifier ---

namespace {

// A window whose row icons fail after a run while `failures` lasts, as any step of a tick may.
class FailingForm : public TForm1 {
 public:
  // How many of the next UpdateStatusIcon calls throw; each throw uses one up, after that the base
  // method runs.
  int failures = 0;
  // Failures of the check boxes, which every tick reads.
  int checkFailures = 0;
  // Throws an EFileError naming velk.dat with EIO while checkFailures lasts, so a fault can be
  // made on every tick.
  bool RowChecked(int index) override {
    if (checkFailures > 0) {
      --checkFailures;
      throw EFileError(AppDir + "velk.dat", EIO, "cannot read");
    }
    return TForm1::RowChecked(index);
  }
  // A fault raised after an event's run, when the row's icon is updated.
  void UpdateStatusIcon(int index) override {
    if (failures > 0) {
      --failures;
      throw EFileError(AppDir + "velk.dat", EIO, "cannot write");
    }
    TForm1::UpdateStatusIcon(index);
  }
};

}  // namespace

// Two events are overdue by a minute and the first run's icon update throws once; the tick must
// end cleanly and show exactly one box.
TEST_F(MainWindowTest, AFailingTickIsShownOnceAndTheProgramTicksOn) {
  WriteEvents({MakeEvent("一つ目", 3, 4, 0), MakeEvent("二つ目", 3, 4, 1)});
  auto *failing = new FailingForm;
  form_.reset(failing);
  ASSERT_TRUE(failing->FormCreate(dir_.path() + "/"));
  TForm1 &form = *failing;
  // Both events are set a minute overdue, so each of the next event ticks starts one of them.
  EventList[0]->NextTime = EventList[1]->NextTime = kTestNow - kMinute;
  failing->failures = 1;
  int boxes = 0;
  QString text;
  WhenModalOpens([&](QWidget *box) {
    ++boxes;
    text = BoxText(box);
    EXPECT_TRUE(ClickButton(box, "OK"));
  });
  // The first tick checks the address, then runs the first event, and its icon update throws.
  form.Timer1Timer();  // address check, then the first event, which fails after its run
  // After the exception the window is no longer busy and every event action is enabled again.
  EXPECT_EQ(form.Busy(), 0);
  for (QAction *action : form.EventActions())
    EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
  // The run itself succeeded and the record holds it, although the tick failed afterwards.
  EXPECT_EQ(form.RowIcon(0), IconSucceeded);
  EXPECT_EQ(+EventList[0]->LastResult, 0);
  const double next = EventList[0]->NextTime;
  // The first event was given a next run after kTestNow, so it does not start again.
  EXPECT_GT(next, kTestNow);
  EXPECT_TRUE(form.Panel(1).ends_with("Error!")) << form.Panel(1);
  // The box opens after the tick returns, so the test waits for it instead of checking at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return boxes == 1; }));
  EXPECT_TRUE(text.contains(QStringLiteral("velk.dat"))) << text.toStdString();
  EXPECT_TRUE(std::filesystem::exists(File("lock.dat")));

  form.Timer1Timer();  // the pause after a run
  failing->failures = 1;
  // The second event meets the same fault; the record still shows the run succeeded.
  form.Timer1Timer();  // the second event: the same failure, no second box
  EXPECT_EQ(+EventList[1]->LastResult, 0);
  QTest::qWait(50);
  // The same fault inside the hour adds no second box (see TickErrorRecurrence).
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  form.Timer1Timer();
  form.Timer1Timer();  // nothing is due again
  // Neither event is due again: the first keeps the next time it got after its run.
  EXPECT_EQ(+EventList[0]->NextTime, next);
  // The first event's last run stays at kTestNow, as the clock was not moved in this test.
  EXPECT_EQ(+EventList[0]->LastTime, kTestNow);
  EXPECT_TRUE(form.Timer1.isActive());
}

// DialCallback is called on another thread; its texts are passed to the window's thread, so the
// panel changes only when that thread handles them.
TEST_F(MainWindowTest, DialNotifierTextsArriveOnTheWindowsThread) {
  TForm1 &form = Start();
  form.SetPanel(1, "Dialup...");
  std::thread([] { DialCallback(0, RASCS_Connected, 0); }).join();
  // The join is done, yet panel 1 still shows the old text, because the change waits for the
  // window's event loop.
  EXPECT_EQ(form.Panel(1), "Dialup...");  // not before the window's thread takes it
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.Panel(1) == "Dialup...Connected!"; })) << form.Panel(1);
  // A connected report appends "Connected!" to panel 1 and sets DialState to 5.
  EXPECT_EQ(Scheduler.DialState, 5);
  std::thread([] { DialCallback(0, RASCS_ConnectDevice, 691); }).join();
  // A device state with error 691 puts GetRasStatusText's text for that pair into panel 0 and sets
  // DialState to 2.
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.Panel(0) == GetRasStatusText(RASCS_ConnectDevice, 691); }))
      << form.Panel(0);
  EXPECT_EQ(Scheduler.DialState, 2);
  // Put back so the dial state does not affect later tests.
  Scheduler.DialState = 0;
}

// Texts from velk.dat and from the program are shown as plain text: the tray tooltip escapes
// "<b>", the labels are PlainText, and the row shows the tags literally.
TEST_F(MainWindowTest, TextsFromFilesAreNeverMarkup) {
  WriteEvents({MakeEvent("<b>太字</b>", 1, 1, 0)});
  TForm1 &form = Start();
  form.CreateTrayIcon();
  form.SetTrayHint("<b>太字</b> にT1が実行されました。");
  EXPECT_TRUE(form.CoolTrayIcon1->toolTip().contains(QStringLiteral("&lt;b&gt;")));
  form.SetPanel(1, "<i>x</i>");
  EXPECT_EQ(form.StatusPanels[1]->textFormat(), Qt::PlainText);
  EXPECT_EQ(form.StatusPanels[0]->textFormat(), Qt::PlainText);
  EXPECT_EQ(form.IP_View->textFormat(), Qt::PlainText);
  EXPECT_EQ(Row(0, 0), "<b>太字</b>");
}

// --- The end of the program ---

namespace {

// The names of velk.dat and lock.dat as the folder saw them replaced or deleted, in order.
class FolderEvents {
 public:
  // A non-blocking, close-on-exec inotify descriptor watching the folder for files renamed into
  // it, closed after writing, or deleted.
  explicit FolderEvents(const std::string &dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE);
  }
  ~FolderEvents() { ::close(fd_); }
  // Drains every event waiting on the descriptor; read fails with EAGAIN once none are left, which
  // ends the loop.
  std::vector<std::string> Seen() {
    std::vector<std::string> seen;
    // Aligned like inotify_event, so the cast of the buffer below points at a properly aligned
    // record.
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
      for (char *at = buffer; at < buffer + n;) {
        const auto *event = reinterpret_cast<const inotify_event *>(at);
        // Events about the folder itself carry len 0 and no name.
        const std::string name = event->len ? event->name : "";
        if (name == "velk.dat" || name == "lock.dat")
          seen.push_back(((event->mask & IN_DELETE) ? "deleted " : "written ") + name);
        // Each record is the fixed header followed by len bytes of name, padding included.
        at += sizeof(inotify_event) + event->len;
      }
    return seen;
  }

 private:
  int fd_;
};

}  // namespace

struct EndCase {
  const char *name;
  // Replacing velk.dat by a folder makes writing it fail.
  bool saveFails;  // velk.dat has become a folder
};

void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }

class ProgramEnd : public MainWindowTest, public testing::WithParamInterface<EndCase> {};

// The events are written before lock.dat goes, so a service tick in between never loads the
// old list; a save that fails is shown in a box, and lock.dat still goes.
TEST_P(ProgramEnd, SavesTheEventsThenDeletesTheLockFile) {
  // Closing leaves lock.dat; EndWindowedProgram then writes velk.dat before removing lock.dat, and
  // a failed write still removes it.
  const EndCase &c = GetParam();
  WriteEvents({MakeEvent("保存", 3, 1, 0)});
  TForm1 &form = Start();
  // The unchecked box must reach velk.dat when the program ends.
  form.ListView1->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  if (c.saveFails) {
    std::filesystem::remove(File("velk.dat"));
    std::filesystem::create_directory(File("velk.dat"));
  }
  // The watch starts only now, so it sees nothing but what the end of the program does.
  FolderEvents folder(dir_.path());
  form.Exit1Click();
  // Closing the window does not remove lock.dat; only EndWindowedProgram does.
  EXPECT_TRUE(std::filesystem::exists(File("lock.dat")));
  // The window is destroyed before the end, so EndWindowedProgram works without it.
  form_.reset();
  QString title, text;
  if (c.saveFails)
    WhenModalOpens([&](QWidget *box) {
      title = box->windowTitle();
      text = BoxText(box);
      SaveScreenshot(box, "box_end_save_error");
      EXPECT_TRUE(ClickButton(box, "OK"));
    });
  // The result tells whether the save succeeded.
  EXPECT_EQ(EndWindowedProgram(), !c.saveFails);
  EXPECT_FALSE(std::filesystem::exists(File("lock.dat")));
  // The end of the program empties the event list.
  EXPECT_TRUE(EventList.empty());
  if (c.saveFails) {
    EXPECT_EQ(Sjis(title), "ｴﾗｰ");
    EXPECT_TRUE(text.startsWith(FromSjis("イベントを保存できませんでした\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("velk.dat"))) << text.toStdString();
    // Only the deletion of lock.dat was seen: the failed save left no velk.dat event.
    EXPECT_EQ(folder.Seen(), std::vector<std::string>{"deleted lock.dat"});
  } else {
    // The order matters: velk.dat is written before lock.dat is deleted.
    EXPECT_EQ(folder.Seen(), (std::vector<std::string>{"written velk.dat", "deleted lock.dat"}));
    EVENT_DATA saved{};
    ASSERT_TRUE(SavedRecord(0, saved));
    EXPECT_EQ(saved.Enabled, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Window, ProgramEnd,
                         testing::Values(EndCase{"Saved", false}, EndCase{"SaveFails", true}),
                         [](const testing::TestParamInfo<EndCase> &param) {
                           return std::string(param.param.name);
                         });

// --- The tray ---

struct TrayClickCase {
  const char *name;
  // Whether the window treats its tray as a StatusNotifier host rather than an XEmbed tray.
  bool statusNotifier;
  QSystemTrayIcon::ActivationReason reason;
  bool restores;
};

void PrintTo(const TrayClickCase &c, std::ostream *os) { *os << c.name; }

class TrayClick : public MainWindowTest, public testing::WithParamInterface<TrayClickCase> {};

// The tray kind is set after CreateTrayIcon, and a simulated activation decides whether the
// minimised window comes back.
TEST_P(TrayClick, RestoresTheWindow) {
  const TrayClickCase &c = GetParam();
  TForm1 &form = Start();
  form.CreateTrayIcon();
  form.StatusNotifierTray = c.statusNotifier;
  form.showMinimized();
  ASSERT_TRUE(form.isMinimized());
  // Emits the icon's activated signal as the tray would on a click.
  emit form.CoolTrayIcon1->activated(c.reason);
  EXPECT_EQ(form.isMinimized(), !c.restores);
}

// An XEmbed tray restores only on a double click; a StatusNotifier host restores on Trigger and
// DoubleClick but not on Context, the menu request.
INSTANTIATE_TEST_SUITE_P(
    Window, TrayClick,
    testing::Values(TrayClickCase{"XEmbedDoubleClick", false, QSystemTrayIcon::DoubleClick, true},
                    TrayClickCase{"XEmbedSingleClick", false, QSystemTrayIcon::Trigger, false},
                    TrayClickCase{"XEmbedMiddleClick", false, QSystemTrayIcon::MiddleClick, false},
                    TrayClickCase{"StatusNotifierActivate", true, QSystemTrayIcon::Trigger, true},
                    TrayClickCase{"StatusNotifierDoubleClick", true, QSystemTrayIcon::DoubleClick, true},
                    TrayClickCase{"StatusNotifierMenu", true, QSystemTrayIcon::Context, false}),
    [](const testing::TestParamInfo<TrayClickCase> &param) { return std::string(param.param.name); });

// A StatusNotifier host gets the hint as plain text; an XEmbed tray gets it escaped and wrapped in
// a paragraph with white-space:pre, so "<b>" is shown literally.
TEST_F(MainWindowTest, TrayToolTipIsPlainTextForAStatusNotifierHost) {
  TForm1 &form = Start();
  form.CreateTrayIcon();
  const std::string hint = "2/1 12:00 に<b>T1</b>が実行されました。";
  form.StatusNotifierTray = true;
  form.SetTrayHint(hint);
  EXPECT_EQ(form.CoolTrayIcon1->toolTip(), FromSjis(hint));
  form.StatusNotifierTray = false;
  form.SetTrayHint(hint);
  EXPECT_EQ(form.CoolTrayIcon1->toolTip(), QStringLiteral("<p style='white-space:pre'>") +
                                               FromSjis(hint).toHtmlEscaped() + QStringLiteral("</p>"));
}

// Without a tray host there is no icon yet (Qt would fix its choice of tray at the first one);
// the one made when a host appears carries the hint of the moment.
TEST_F(MainWindowTest, NoTrayIconBeforeATrayHost) {
  // A host on the real session bus would get an icon at once, so the test can only run where none
  // is present.
  if (StatusNotifierHostPresent()) GTEST_SKIP() << "a StatusNotifier host runs on this session bus";
  TForm1 &form = Start();
  EXPECT_EQ(form.CoolTrayIcon1, nullptr);
  // Minimising without a tray keeps the window visible instead of hiding it.
  form.ShowAtStart();
  EXPECT_TRUE(form.isVisible());
  form.showMinimized();
  EXPECT_TRUE(form.isVisible());
  const std::string hint = "2/1 12:00 にT1が実行されました。";
  // The hint is set while there is no icon yet, and the icon made afterwards carries it.
  form.SetTrayHint(hint);
  form.CreateTrayIcon();
  ASSERT_NE(form.CoolTrayIcon1, nullptr);
  EXPECT_TRUE(form.CoolTrayIcon1->isVisible());
  // Compared with TrayToolTip for the tray kind the window chose, whichever kind that is.
  EXPECT_EQ(form.CoolTrayIcon1->toolTip(), TrayToolTip(FromSjis(hint), form.StatusNotifierTray));
}

namespace {

// A private session bus, optionally with a stand-in StatusNotifierWatcher on it.
class PrivateBus {
 public:
  // The bus socket lies in the object's own temporary folder; --nofork keeps the daemon in the
  // child process itself and --nopidfile writes no pid file.
  PrivateBus() : address_("unix:path=" + dir_.file("bus")) {
    daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
  }
  // The watcher goes first, then the named connection is dropped; the members then go in reverse
  // order, daemon_ before dir_, so the folder outlives the socket in it.
  ~PrivateBus() {
    watcher_.reset();
    QDBusConnection::disconnectFromBus(Name());
  }
  // Every connection of the test uses this name, so connectToBus returns the same one each time.
  QString Name() const { return QStringLiteral("velk-test-bus"); }
  // The connection of the test; false when the daemon never answered.
  bool Connect() {
    return WaitUntil([this] {
      if (Bus().isConnected()) return true;
      QDBusConnection::disconnectFromBus(Name());
      return false;
    });
  }
  // Opens or reuses the named connection to the private daemon's address.
  QDBusConnection Bus() const {
    return QDBusConnection::connectToBus(QString::fromStdString(address_), Name());
  }
  // Runs the Python watcher script on the private bus, with "--no-host" when no host should
  // register, and waits until the watcher's name is registered.
  bool StartWatcher(bool host) {
    std::vector<std::string> argv{"/usr/bin/python3", SourceDir() + "/tests/desktop/blackbox/sni_watcher.py",
                                  "--address", address_};
    if (!host) argv.push_back("--no-host");
    watcher_ = std::make_unique<ChildProcess>(argv);
    return WaitUntil([this] {
      // value() of the reply is false when the call fails, so the wait goes on.
      return Bus().interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
    });
  }
  void StopWatcher() { watcher_.reset(); }
  // SIGUSR1: the watcher's host leaves it.
  void SignalWatcher(int sig) { watcher_->Kill(sig); }

 private:
  TempDir dir_;
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_, watcher_;
};

// std::system returns 0 only when dbus-daemon is on the PATH and python3 can import both dbus and
// gi.
bool HaveStandInWatcher() {
  return std::system(
             "command -v dbus-daemon >/dev/null && /usr/bin/python3 -c 'import dbus, gi' 2>/dev/null") == 0;
}

}  // namespace

struct HostCase {
  const char *name;
  bool watcher;
  bool host;
  // Whether StatusNotifierHostPresent must see a host on the private bus.
  bool present;
};

void PrintTo(const HostCase &c, std::ostream *os) { *os << c.name; }

// Cases run on a private session bus where the stand-in watcher can run.
template <typename Case>
class OnPrivateBus : public testing::TestWithParam<Case> {
 protected:
  // A skip in SetUp stops the test before its body; the bus is made only after the check, so a
  // skipped test starts no daemon.
  void SetUp() override {
    if (!HaveStandInWatcher())
      GTEST_SKIP() << "dbus-daemon or python3-dbus/python3-gi missing (scripts/deps.sh)";
    bus_.emplace();
    ASSERT_TRUE(bus_->Connect());
  }
  PrivateBus &Bus() { return *bus_; }

 private:
  // Held in an optional so that the daemon starts only when SetUp decides to run the test.
  std::optional<PrivateBus> bus_;
};

class StatusNotifierHost : public OnPrivateBus<HostCase> {};

TEST_P(StatusNotifierHost, IsSeenOnTheBus) {
  const HostCase &c = GetParam();
  if (c.watcher) {
    ASSERT_TRUE(Bus().StartWatcher(c.host));
  }
  // Asks the private connection, not the session bus, so only the watcher started here counts.
  EXPECT_EQ(StatusNotifierHostPresent(Bus().Bus()), c.present);
}

// Only a watcher with a host registered is reported as a host; a watcher alone is not.
INSTANTIATE_TEST_SUITE_P(Tray, StatusNotifierHost,
                         testing::Values(HostCase{"NoWatcher", false, false, false},
                                         HostCase{"WatcherWithoutHost", true, false, false},
                                         HostCase{"WatcherWithHost", true, true, true}),
                         [](const testing::TestParamInfo<HostCase> &param) {
                           return std::string(param.param.name);
                         });

// A host that comes after the program: a watcher with its host, or a host registering with a
// watcher that was there before the program.
struct LateHostCase {
  const char *name;
  bool watcherFirst;
};

void PrintTo(const LateHostCase &c, std::ostream *os) { *os << c.name; }

class LateTrayHost : public OnPrivateBus<LateHostCase> {};

// The watch is made before any host exists; HostAppeared must come once one arrives.
TEST_P(LateTrayHost, IsReported) {
  const LateHostCase &c = GetParam();
  PrivateBus &bus = Bus();
  if (c.watcherFirst) {
    // A watcher without a host comes first, and the test registers a host name on it below.
    ASSERT_TRUE(bus.StartWatcher(false));
  }
  TrayHostWatch watch(bus.Bus());
  QSignalSpy appeared(&watch, &TrayHostWatch::HostAppeared);
  EXPECT_FALSE(watch.HostPresent());
  if (c.watcherFirst) {
    // Registers a host with the running watcher, as a panel that starts later would.
    const QDBusMessage reply = bus.Bus().call(
        QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("RegisterStatusNotifierHost"))
        << QStringLiteral("org.kde.StatusNotifierHost-1"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  } else {
    ASSERT_TRUE(bus.StartWatcher(true));
  }
  // Waits up to 10 seconds for HostAppeared.
  EXPECT_TRUE(appeared.wait(10000));
  EXPECT_TRUE(watch.HostPresent());
}

INSTANTIATE_TEST_SUITE_P(Tray, LateTrayHost,
                         testing::Values(LateHostCase{"WatcherWithHost", false},
                                         LateHostCase{"HostAfterWatcher", true}),
                         [](const testing::TestParamInfo<LateHostCase> &param) {
                           return std::string(param.param.name);
                         });

// A host that ends while the program runs: the watcher leaves the bus, or its host leaves the
// watcher (a panel that ends).
struct GoneHostCase {
  const char *name;
  bool watcherEnds;
};

void PrintTo(const GoneHostCase &c, std::ostream *os) { *os << c.name; }

class GoneTrayHost : public OnPrivateBus<GoneHostCase> {};

// The watch starts while a host is present, and HostMayHaveGone must come once the host goes away.
TEST_P(GoneTrayHost, IsReported) {
  const GoneHostCase &c = GetParam();
  PrivateBus &bus = Bus();
  ASSERT_TRUE(bus.StartWatcher(true));
  TrayHostWatch watch(bus.Bus());
  QSignalSpy gone(&watch, &TrayHostWatch::HostMayHaveGone);
  EXPECT_TRUE(watch.HostPresent(TrayKind::StatusNotifier));
  // With the offscreen platform there is no X screen, so no XEmbed tray is seen.
  EXPECT_FALSE(watch.HostPresent(TrayKind::XEmbed));  // offscreen: no X screen
  if (c.watcherEnds)
    bus.StopWatcher();
  else
    bus.SignalWatcher(SIGUSR1);
  // The signal may already have come before the wait starts, so an earlier count also passes.
  EXPECT_TRUE(gone.count() > 0 || gone.wait(10000));
  EXPECT_FALSE(watch.HostPresent(TrayKind::StatusNotifier));
  // Without a kind the query covers both tray kinds, and neither is present.
  EXPECT_FALSE(watch.HostPresent());
}

INSTANTIATE_TEST_SUITE_P(
    Tray, GoneTrayHost, testing::Values(GoneHostCase{"WatcherEnds", true}, GoneHostCase{"HostLeaves", false}),
    [](const testing::TestParamInfo<GoneHostCase> &param) { return std::string(param.param.name); });

TEST(StatusNotifierHostTest, NoBusNoHost) {
  // The path does not exist, so the connection never connects and no host can be found.
  QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                       QStringLiteral("velk-test-no-bus"));
  EXPECT_FALSE(StatusNotifierHostPresent(none));
  // Drops the named connection so Qt does not keep it after the test.
  QDBusConnection::disconnectFromBus(QStringLiteral("velk-test-no-bus"));
}

// --- Qt's own texts ---

TEST(QtTranslationsTest, StandardTextsAreJapanese) {
  // Kept to check that removing the translator brings back the English text.
  const QString english = QStringLiteral("Cancel");
  QTranslator *translator = InstallQtTranslations();
  // The test is skipped only when no translator was installed and Qt's Japanese file is absent; if
  // the file exists, a null translator fails the assertion below.
  if (!translator &&
      !QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ja.qm")))
    GTEST_SKIP() << "qt6-translations-l10n is not installed (scripts/deps.sh)";
  ASSERT_NE(translator, nullptr);
  const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
  const QString lookIn = QCoreApplication::translate("QFileDialog", "Look in:");
  // The translator is removed and deleted so later tests see Qt's English texts, which the last
  // check confirms.
  QCoreApplication::removeTranslator(translator);
  delete translator;
  EXPECT_EQ(cancel, FromSjis("キャンセル"));
  EXPECT_NE(lookIn, QStringLiteral("Look in:"));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), english);
}

TEST(QtTranslationsTest, AMissingTranslationLeavesTheEnglishTexts) {
  TempDir empty;
  // An empty folder has no translation file, so nothing is installed and nullptr comes back.
  EXPECT_EQ(InstallQtTranslations(QString::fromStdString(empty.path())), nullptr);
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

// --- Faults that last, and system texts ---

// With lasting faults, 100 ticks add nothing to panel 1; the tick an hour later tells them
// again: what it added.
std::string ToldAfterAnHour(TForm1 &form, double &now) {
  // The panel before the quiet ticks; every later text must extend it.
  const std::string before = form.Panel(1);
  for (int tick = 0; tick < 100; ++tick) form.Timer1Timer();
  EXPECT_EQ(form.Panel(1), before);
  // 61 minutes passes the hour since the fault was last told.
  now += 61 * kMinute;
  form.Timer1Timer();
  const std::string panel = form.Panel(1);
  EXPECT_TRUE(panel.starts_with(before)) << panel;
  // When the panel no longer starts with the old text, the whole panel is returned so the caller's
  // checks still run over it.
  return panel.starts_with(before) ? panel.substr(before.size()) : panel;
}

// velk.dat turned into a folder: every tick retries the booked save and fails the same way.
TEST_F(MainWindowTest, ALastingFileFaultIsToldOnceAnHour) {
  // The clock reads this variable, so the test moves time by changing it.
  double now = kTestNow;
  SetClockForTesting([&now] { return now; });
  WriteEvents({MakeEvent("一つ", 3, 1, 0)});
  TForm1 &form = Start();
  // A folder at velk.dat's name makes every save of the list fail.
  std::filesystem::remove(File("velk.dat"));
  std::filesystem::create_directory(File("velk.dat"));
  // The save fails, is booked for retry, and the fault is told in panel 1 at once.
  SaveEventOrBook(0, *EventList[0]);
  ASSERT_NE(form.Panel(1).find("velk.dat"), std::string::npos) << form.Panel(1);
  // The same fault on the next tick is held back, and the address check then rewrites the panel.
  form.Timer1Timer();  // the booked save fails (told), then the address check rewrites the panel
  const std::string added = ToldAfterAnHour(form, now);
  EXPECT_NE(added.find("velk.dat"), std::string::npos) << added;
  // First and last position equal: velk.dat is named exactly once in what the hour's tick added.
  EXPECT_EQ(added.find("velk.dat"), added.rfind("velk.dat")) << added;
  // The booked save is dropped so it is not retried after the test.
  DropBookedSaves();
}

// Another file fault while the first lasts is told at once; the two then come in turns on
// every tick (both saves are retried), and each is held back for the hour on its own.
TEST_F(MainWindowTest, ADifferentFileFaultIsToldAtOnce) {
  double now = kTestNow;
  SetClockForTesting([&now] { return now; });
  WriteEvents({MakeEvent("一つ", 3, 1, 0)});
  TForm1 &form = Start();
  auto breakFile = [this](const char *name) {
    std::filesystem::remove(File(name));
    std::filesystem::create_directory(File(name));
  };
  breakFile("velk.dat");
  SaveEventOrBook(0, *EventList[0]);
  // The repeated velk.dat fault is held, and the address check clears it from the panel.
  form.Timer1Timer();  // the booked save fails again (held), the address check rewrites the panel
  const std::string afterCheck = form.Panel(1);
  EXPECT_EQ(afterCheck.find("velk.dat"), std::string::npos) << afterCheck;
  now += 5 * kMinute;
  breakFile("velk.ini");
  // A new fault, on velk.ini, is told at once although velk.dat's fault was told only 5 minutes
  // earlier.
  SaveCheckIPAddressOrBook();
  const std::string told = form.Panel(1);
  ASSERT_TRUE(told.starts_with(afterCheck)) << told;
  EXPECT_NE(told.find("velk.ini", afterCheck.size()), std::string::npos) << told;
  // Each fault is held for its own hour; after it both are told again, each named once.
  const std::string added = ToldAfterAnHour(form, now);
  for (const char *name : {"velk.dat", "velk.ini"}) {
    EXPECT_NE(added.find(name), std::string::npos) << name << ": " << added;
    EXPECT_EQ(added.find(name), added.rfind(name)) << name << ": " << added;
  }
  DropBookedSaves();
}

struct RecurrenceCase {
  const char *name;
  bool runSucceedsBetween;  // the next event runs without the fault, the one after has it again
  // Minutes the clock moves before the last failing run.
  double minutesBetween;
  // The number of boxes expected in all.
  size_t boxes;
};

void PrintTo(const RecurrenceCase &c, std::ostream *os) { *os << c.name; }

class TickErrorRecurrence : public MainWindowTest, public testing::WithParamInterface<RecurrenceCase> {};

// Worked cases: the same fault 0 or 59 minutes later adds no box; 61 minutes later adds a second;
// a successful run between makes the same fault new again, so it shows a second box at once.
TEST_P(TickErrorRecurrence, ShowsItsBoxAgainOnlyWhenNews) {
  const RecurrenceCase &c = GetParam();
  double now = kTestNow;
  SetClockForTesting([&now] { return now; });
  WriteEvents({MakeEvent("一つ目", 3, 4, 0), MakeEvent("二つ目", 3, 4, 1), MakeEvent("三つ目", 3, 4, 2)});
  auto *failing = new FailingForm;
  form_.reset(failing);
  ASSERT_TRUE(failing->FormCreate(dir_.path() + "/"));
  // All three events are overdue, so event ticks start them in order.
  for (EVENT_DATA *e : EventList) e->NextTime = kTestNow - kMinute;
  TBoxRecorder boxes;
  failing->failures = 1;
  failing->Timer1Timer();  // the first event fails after its run
  EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.boxes.size() == 1; }));
  failing->Timer1Timer();  // the pause
  if (c.runSucceedsBetween) {
    failing->Timer1Timer();  // the second event, without the fault
    EXPECT_EQ(+EventList[1]->LastResult, 0);
    failing->Timer1Timer();  // the pause
  }
  now += c.minutesBetween * kMinute;
  failing->failures = 1;
  failing->Timer1Timer();  // the next event, with the same fault
  // The fault was used up, so the third tick did reach it.
  EXPECT_EQ(failing->failures, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.boxes.size() == c.boxes; }));
  // Gives any late box time to open before the final count.
  QCoreApplication::processEvents();
  EXPECT_EQ(boxes.boxes.size(), c.boxes);
}

// The row check fails on each of 100 ticks; panel 1 must end with one "Error!", not one per tick.
TEST_F(MainWindowTest, AFailureOnEveryTickDoesNotGrowThePanel) {
  WriteEvents({MakeEvent("一つ", 3, 4, 0)});
  auto *failing = new FailingForm;
  form_.reset(failing);
  ASSERT_TRUE(failing->FormCreate(dir_.path() + "/"));
  TBoxRecorder boxes;
  failing->checkFailures = 100;
  for (int tick = 0; tick < 100; ++tick) failing->Timer1Timer();
  EXPECT_EQ(failing->checkFailures, 0);
  const std::string panel = failing->Panel(1);
  EXPECT_TRUE(panel.ends_with("Error!")) << panel;
  // "Error!" is 6 characters, so its first occurrence being the last 6 shows it appears only once.
  EXPECT_EQ(panel.find("Error!"), panel.size() - 6) << panel;
  // The caption carries the exception's text.
  EXPECT_NE(failing->Caption().find("cannot read"), std::string::npos) << failing->Caption();
  EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.boxes.size() == 1; }));
  QCoreApplication::processEvents();
  // A hundred identical faults still show only one box.
  EXPECT_EQ(boxes.boxes.size(), size_t{1});
}

INSTANTIATE_TEST_SUITE_P(
    Window, TickErrorRecurrence,
    testing::Values(RecurrenceCase{"AtOnce", false, 0, 1}, RecurrenceCase{"WithinTheHour", false, 59, 1},
                    RecurrenceCase{"AnHourLater", false, 61, 2}, RecurrenceCase{"AfterACure", true, 0, 2}),
    [](const testing::TestParamInfo<RecurrenceCase> &param) { return std::string(param.param.name); });

TEST_F(MainWindowTest, TitlesAreShownLiterally) {
  TForm1 &form = Start();
  form.show();
  ASSERT_NE(form.windowHandle(), nullptr);
  // "[*]" is the placeholder Qt replaces with the modified mark in window titles; the window must
  // show it literally.
  const std::string caption = "2/1 12:00 に[*]毎日[*][*]が実行されました。";
  form.SetCaption(caption);
  EXPECT_EQ(form.windowHandle()->title(), FromSjis(caption));
  EXPECT_EQ(form.Caption(), caption);
}

namespace {

// 太郎 as the file system holds it (UTF-8), and as the window's Shift-JIS texts hold it.
const std::string kTaroNative = QString::fromUtf16(u"太郎").toStdString();
// The narrow literal, in the Shift-JIS form used by the window's own texts.
const std::string kTaroSjis = "太郎";

}  // namespace

struct SystemTextCase;

class SystemTexts : public MainWindowTest, public testing::WithParamInterface<SystemTextCase> {
 public:
  // The window over `folder`; a FailingForm, so that a tick can fail.
  FailingForm &StartIn(const std::string &folder) {
    // Owned by form_; FormCreate must succeed, or the case's checks are meaningless.
    auto *failing = new FailingForm;
    form_.reset(failing);
    EXPECT_TRUE(failing->FormCreate(folder + "/"));
    return *failing;
  }
  // Turns velk.dat of `folder` into a folder: every save of the list fails.
  static void BreakEventsFile(const std::string &folder) {
    // After this, each save of the list in `folder` fails, since velk.dat is a folder.
    std::filesystem::remove(folder + "/velk.dat");
    std::filesystem::create_directory(folder + "/velk.dat");
  }
  using MainWindowTest::form_;
};

struct SystemTextCase {
  const char *name;
  // Makes the fault happen with the program folder named 太郎.
  std::function<void(SystemTexts &, const std::string &folder)> fault;
  // Whether an error box must appear and show the path.
  bool box;
  // Where the text shows in Shift-JIS as well (the caption, panel 1), or null.
  std::function<std::string(TForm1 &)> sjisText;
};

void PrintTo(const SystemTextCase &c, std::ostream *os) { *os << c.name; }

// Paths in error texts are UTF-8: a folder named 太郎 shows as 太郎, never as mojibake.
TEST_P(SystemTexts, KeepTheirCharacters) {
  // The program runs from a folder named 太郎, so every path in an error text contains it.
  const SystemTextCase &c = GetParam();
  const std::string folder = dir_.file(kTaroNative);
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(File("velk.ini"), folder + "/velk.ini");
  EVENT_DATA e = MakeEvent("一つ", 3, 4, 0);
  // velk.dat holds raw EVENT_DATA records, so one record's bytes make a list of one event.
  WriteTestFile(folder + "/velk.dat", std::string(reinterpret_cast<const char *>(&e), sizeof e));
  TBoxRecorder boxes;
  c.fault(*this, folder);
  if (c.box) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.boxes.size() == 1; }));
    EXPECT_EQ(boxes.boxes[0].title, FromSjis("ｴﾗｰ"));
    // The box shows the path in Qt's text form, not as Shift-JIS bytes read as another encoding.
    EXPECT_TRUE(boxes.boxes[0].text.contains(QString::fromUtf16(u"/太郎/")))
        << boxes.boxes[0].text.toStdString();
  }
  if (c.sjisText) {
    const std::string shown = c.sjisText(*form_);
    // The Shift-JIS texts, caption or panel 1, hold the name converted to Shift-JIS.
    EXPECT_NE(shown.find("/" + kTaroSjis + "/"), std::string::npos) << shown;
  }
  // Drops any save booked by the case so it is not retried later.
  DropBookedSaves();
}

// A failed load and a failed end-of-program save show only a box, a fault after a run shows a box
// and the caption, and a failed save during the run shows only panel 1.
INSTANTIATE_TEST_SUITE_P(
    Window, SystemTexts,
    testing::Values(SystemTextCase{"LoadError",
                                   [](SystemTexts &fixture, const std::string &folder) {
                                     std::filesystem::remove(folder + "/velk.dat");
                                     // As in LoadError, a link to /proc/self/mem makes velk.dat
                                     // unreadable, so the start fails with its box.
                                     std::filesystem::create_symlink("/proc/self/mem", folder + "/velk.dat");
                                     fixture.form_ = std::make_unique<TForm1>();
                                     EXPECT_FALSE(fixture.form_->FormCreate(folder + "/"));
                                   },
                                   true, nullptr},
                    SystemTextCase{"TickError",
                                   [](SystemTexts &fixture, const std::string &folder) {
                                     FailingForm &form = fixture.StartIn(folder);
                                     // The event is overdue, so the tick runs it and meets the
                                     // failing icon update.
                                     EventList[0]->NextTime = kTestNow - kMinute;
                                     form.failures = 1;
                                     form.Timer1Timer();
                                   },
                                   true, [](TForm1 &form) { return form.Caption(); }},
                    SystemTextCase{"FileFault",
                                   [](SystemTexts &fixture, const std::string &folder) {
                                     fixture.StartIn(folder);
                                     SystemTexts::BreakEventsFile(folder);
                                     SaveEventOrBook(0, *EventList[0]);
                                   },
                                   false, [](TForm1 &form) { return form.Panel(1); }},
                    SystemTextCase{"EndOfProgramSave",
                                   [](SystemTexts &fixture, const std::string &folder) {
                                     fixture.StartIn(folder);
                                     SystemTexts::BreakEventsFile(folder);
                                     // The window goes before the end of the program, which then
                                     // fails to save and shows its box.
                                     fixture.form_.reset();
                                     EXPECT_FALSE(EndWindowedProgram());
                                   },
                                   true, nullptr}),
    [](const testing::TestParamInfo<SystemTextCase> &param) { return std::string(param.param.name); });
