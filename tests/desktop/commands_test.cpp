// The list commands on the bytes of velk.dat: copy, delete, move up, run now, their guards and
// boxes, refresh, clear logs, and the shortcuts that reach them.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>
#include <functional>

#include "desktop/MainWindow.h"
#include "desktop/sjistext.h"
#include "engine/evdat.h"
#include "engine/fixedtext.h"
#include "platform/clock.h"
#include "tests/desktop/support/desktop_util.h"
#include "tests/desktop/support/main_fixture.h"

namespace {

// velk.dat holds records back to back, so record i starts at byte i * kRecord.
constexpr size_t kRecord = sizeof(EVENT_DATA);

// None means the command must show no box, so no watcher is registered.
enum class Answer { None, Yes, No };

// One parameterised case: the row to select, the Busy value during the command, the command to
// call, the answer to give its box and the checks afterwards.
struct CommandCase {
  const char *name;
  int row;  // selected row, -1 none
  // Put into form.Busy() while the command runs; a nonzero value stands for a run in progress.
  int busy;
  void (TForm1::*command)();
  Answer answer;
  // What velk.dat, the list and the window must show afterwards; `before` is velk.dat as it was.
  std::function<void(const std::string &before, const std::string &after, TForm1 &form)> check;
  const char *boxText = nullptr;  // a part of the box's text
};

// Gives gtest the case name instead of a byte dump of the struct.
void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

// Reads record index from the file's bytes, or returns a zeroed record when the file is too short;
// for example, index 3 needs at least 4 * kRecord bytes.
EVENT_DATA Record(const std::string &file, int index) {
  EVENT_DATA e{};
  if (file.size() >= (index + 1) * kRecord)
    std::memcpy(static_cast<void *>(&e), file.data() + index * kRecord, kRecord);
  return e;
}

std::string Title(const EVENT_DATA &e) { return std::string(FieldText(e.Title)); }

}  // namespace

// Runs OnTheEventsFile once for each entry of kCommandCases.
class Commands : public MainWindowTest, public testing::WithParamInterface<CommandCase> {};

// Three events: a weekly DNS update, a daily command and a DNS update that ran 7 minutes ago.
TEST_P(Commands, OnTheEventsFile) {
  const CommandCase &c = GetParam();
  EVENT_DATA a = MakeEvent("A", 0, 2, 0);
  EVENT_DATA b = MakeEvent("B", 1, 1, 1);
  // B carries a last result, time, address and retry count, so the copy case can show which fields
  // a copy resets and which it keeps.
  b.LastResult = 0;
  b.LastTime = kTestNow - 1;
  SetField(b.LastIP, "192.0.2.9");
  b.RetryCount = 2;
  EVENT_DATA d = MakeEvent("C", 0, 4, 3);
  d.LastResult = 1;
  // C ran 7 minutes ago; that is the number the run-now box must show.
  d.LastTime = kTestNow - 7 * kMinute;
  WriteEvents({a, b, d});
  std::filesystem::create_directory(File("log"));
  // A stale reply log for ID 2, the ID a copy will take, must be removed by the copy.
  WriteTestFile(File("log/id000002.log"), "old reply");
  // A parameter file for ID 1 (event B), which must survive B's deletion.
  WriteTestFile(File("id000001.prm"), "p=1");
  TForm1 &form = Start();
  const std::string before = ReadTestFile(File("velk.dat"));
  if (c.row >= 0) form.ListView1->setCurrentItem(form.ListView1->topLevelItem(c.row));
  form.Busy() = c.busy;
  QString boxText;
  bool timerDuringBox = true;
  if (c.answer != Answer::None)
    WhenModalOpens([&](QWidget *box) {
      boxText = BoxText(box);
      timerDuringBox = form.Timer1.isActive();
      EXPECT_TRUE(ClickButton(box, c.answer == Answer::Yes ? "はい(&Y)" : "いいえ(&N)"));
    });
  (form.*c.command)();
  // Busy is reset before the checks so the window is left idle for the next case.
  form.Busy() = 0;
  if (c.answer != Answer::None) {
    EXPECT_FALSE(boxText.isEmpty()) << "no box";
    EXPECT_FALSE(timerDuringBox) << "a tick could run inside the box";
    EXPECT_TRUE(form.Timer1.isActive());
  }
  if (c.boxText) {
    EXPECT_TRUE(boxText.contains(FromSjis(c.boxText))) << boxText.toStdString();
  }
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // Whatever the command did, the list must have one row per event in memory.
  EXPECT_EQ(form.ListView1->topLevelItemCount(), static_cast<int>(EventList.size()));
  c.check(before, ReadTestFile(File("velk.dat")), form);
}

const CommandCase kCommandCases[] = {
    {"CopyGetsTheSmallestFreeId", 1, 0, &TForm1::Copy1Click, Answer::None,
     [](const std::string &before, const std::string &after, TForm1 &form) {
       ASSERT_EQ(after.size(), before.size() + kRecord);
       EXPECT_EQ(after.substr(0, before.size()), before);
       EVENT_DATA copy = Record(after, 3), source = Record(before, 1);
       // IDs 0, 1 and 3 are taken, so the smallest free ID is 2.
       EXPECT_EQ(+copy.ID, 2);
       EXPECT_EQ(Title(copy), "B");
       // The copy drops B's run history (result, time, address) but keeps its NextTime and
       // RetryCount.
       EXPECT_EQ(+copy.LastResult, -1);
       EXPECT_EQ(+copy.LastTime, 0);
       EXPECT_EQ(std::string(FieldText(copy.LastIP)), "");
       EXPECT_EQ(+copy.NextTime, +source.NextTime);
       EXPECT_EQ(copy.RetryCount, 2);
       EXPECT_EQ(form.RowIcon(3), IconOtherNeverRun);
       // The stale reply log of ID 2 is gone once the copy takes that ID.
       EXPECT_FALSE(std::filesystem::exists(AppDir + "log/id000002.log"));
     }},
    {"CopyWithoutSelection", -1, 0, &TForm1::Copy1Click, Answer::None,
     [](const std::string &before, const std::string &after, TForm1 &) { EXPECT_EQ(after, before); }},
    {"CopyWhileBusy", 1, 2, &TForm1::Copy1Click, Answer::None,
     [](const std::string &before, const std::string &after, TForm1 &) { EXPECT_EQ(after, before); }},
    {"DeleteNo", 1, 0, &TForm1::Delete1Click, Answer::No,
     [](const std::string &before, const std::string &after, TForm1 &) {
       EXPECT_EQ(after, before);
       EXPECT_EQ(EventList.size(), 3u);
     },
     "このイベントを削除してよろしいですか？"},
    {"DeleteYes", 1, 0, &TForm1::Delete1Click, Answer::Yes,
     [](const std::string &before, const std::string &after, TForm1 &) {
       // Deleting B removes one record: A stays first and C moves to index 1.
       ASSERT_EQ(after.size(), before.size() - kRecord);
       EXPECT_EQ(after.substr(0, kRecord), before.substr(0, kRecord));
       EXPECT_EQ(Title(Record(after, 1)), "C");
       EXPECT_TRUE(std::filesystem::exists(AppDir + "id000001.prm"));
     }},
    {"DeleteWhileBusy", 1, 2, &TForm1::Delete1Click, Answer::None,
     [](const std::string &before, const std::string &after, TForm1 &) { EXPECT_EQ(after, before); }},
    {"MoveUpSwapsRecordsAndIcons", 2, 0, &TForm1::N8Click, Answer::None,
     [](const std::string &before, const std::string &after, TForm1 &form) {
       // Moving C up swaps records 1 and 2; the icons move with them and the selection follows C
       // to row 1.
       ASSERT_EQ(after.size(), before.size());
       EXPECT_EQ(Title(Record(after, 1)), "C");
       EXPECT_EQ(Title(Record(after, 2)), "B");
       EXPECT_EQ(form.RowIcon(1), IconDnsNeverRun);
       EXPECT_EQ(form.RowIcon(2), IconOtherNeverRun);
       EXPECT_EQ(form.ListView1->currentItem(), form.ListView1->topLevelItem(1));
       EXPECT_TRUE(form.ListView1->topLevelItem(1)->isSelected());
     }},
    {"MoveUpFirstRowWritesNothing", 0, 0, &TForm1::N8Click, Answer::None,
     [](const std::string &before, const std::string &after, TForm1 &) { EXPECT_EQ(after, before); }},
    {"RunNowAsksAfterARecentRun", 2, 0, &TForm1::Execute1Click, Answer::Yes,
     [](const std::string &, const std::string &, TForm1 &form) {
       // After Yes, the last run time is moved back by ProtectInterval, the event is due now,
       // flagged to run and shown as due, and the address check countdown is cleared.
       EXPECT_NEAR(EventList[2]->LastTime, kTestNow - ProtectInterval, 1e-9);
       EXPECT_EQ(+EventList[2]->NextTime, kTestNow);
       EXPECT_EQ(EventList[2]->RunNowFlag, 1);
       EXPECT_EQ(form.RowIcon(2), IconDue);
       EXPECT_TRUE(form.RowChecked(2));
       EXPECT_EQ(Scheduler.IPCheckCountdown, 0);
     },
     "このイベントは 7 "
     "分前に実行されています\n短時間に何度も実行するとDNSサイトに警告を受けることがあります\n\n"
     "実行してもよろしいですか？"},
    {"RunNowNo", 2, 0, &TForm1::Execute1Click, Answer::No,
     [](const std::string &before, const std::string &, TForm1 &form) {
       // After No, the in-memory record is still byte-identical to C's record in velk.dat.
       EXPECT_EQ(std::memcmp(EventList[2], before.data() + 2 * kRecord, kRecord), 0);
       EXPECT_EQ(form.RowIcon(2), IconDnsNeverRun);
     }},
    {"RunNowOtherKindAsksNothing", 1, 0, &TForm1::Execute1Click, Answer::None,
     [](const std::string &, const std::string &, TForm1 &form) {
       // B is not a DNS event, so it is queued to run at once without asking.
       EXPECT_EQ(+EventList[1]->NextTime, kTestNow);
       EXPECT_EQ(EventList[1]->RunNowFlag, 1);
       EXPECT_EQ(form.RowIcon(1), IconDue);
     }},
    {"RunNowWhileBusy", 1, 2, &TForm1::Execute1Click, Answer::None,
     [](const std::string &, const std::string &, TForm1 &) { EXPECT_EQ(EventList[1]->RunNowFlag, 0); }},
};

// Names each instance after its case, so a failure shows which command failed.
INSTANTIATE_TEST_SUITE_P(EventList, Commands, testing::ValuesIn(kCommandCases),
                         [](const testing::TestParamInfo<CommandCase> &param) {
                           return std::string(param.param.name);
                         });

// A tick may still have started meanwhile: what the box asked about is stale then.
TEST_F(MainWindowTest, BoxesCheckTheGuardAgainAfterTheAnswer) {
  // One DNS event that ran 7 minutes ago, so run-now asks first.
  EVENT_DATA recent = MakeEvent("直前", 0, 4, 0);
  recent.LastTime = kTestNow - 7 * kMinute;
  WriteEvents({recent});
  TForm1 &form = Start();
  const std::string before = ReadTestFile(File("velk.dat"));
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(0));
  for (void (TForm1::*command)() : {&TForm1::Execute1Click, &TForm1::Delete1Click}) {
    WhenModalOpens([&](QWidget *box) {
      // Setting Busy inside the box simulates a tick starting while the user answers; after Yes
      // the command must check again and do nothing.
      form.Busy() = 1;
      EXPECT_TRUE(ClickButton(box, "はい(&Y)"));
    });
    (form.*command)();
    form.Busy() = 0;
    EXPECT_EQ(EventList.size(), 1u);
    EXPECT_EQ(EventList[0]->RunNowFlag, 0);
    EXPECT_NEAR(EventList[0]->LastTime, kTestNow - 7 * kMinute, 1e-9);
  }
  // Neither run-now nor delete may touch the file once the guard fails.
  EXPECT_EQ(ReadTestFile(File("velk.dat")), before);
}

TEST_F(MainWindowTest, RunNowCountsTheMinutesSinceTheLastRun) {
  EVENT_DATA e = MakeEvent("昼", 0, 4, 0);
  e.LastTime = kTestNow - 90 * kMinute;
  // By the options test's rule, ProtectInterval is EventInterval / 1440 days; 1440 makes it one
  // day, so a run 90 minutes ago still asks.
  WriteIni("EventInterval=1440\r\n");
  WriteEvents({e});
  TForm1 &form = Start();
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(0));
  QString text;
  WhenModalOpens([&](QWidget *box) {
    text = BoxText(box);
    EXPECT_TRUE(ClickButton(box, "いいえ(&N)"));
  });
  form.Execute1Click();
  EXPECT_TRUE(text.startsWith(FromSjis("このイベントは 90 分前に実行されています"))) << text.toStdString();
  // One beep is expected with the question box.
  EXPECT_EQ(beeps_, 1);
}

TEST_F(MainWindowTest, RefreshAndMoveUpKeepABoxTheUserCleared) {
  WriteEvents({MakeEvent("A", 1, 1, 0), MakeEvent("B", 1, 1, 1), MakeEvent("C", 1, 1, 2)});
  TForm1 &form = Start();
  form.ListView1->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  // Refresh must keep the box the user cleared and store it as Enabled 0.
  form.Refresh1Click();
  EXPECT_FALSE(form.RowChecked(0));
  EXPECT_EQ(EventList[0]->Enabled, 0);
  form.ListView1->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(2));
  // Moving up the unchecked C must carry its unchecked state to row 1 and into the file.
  form.N8Click();
  EXPECT_FALSE(form.RowChecked(0));
  EXPECT_FALSE(form.RowChecked(1));  // C, moved up
  EXPECT_TRUE(form.RowChecked(2));
  EXPECT_EQ(Record(ReadTestFile(File("velk.dat")), 1).Enabled, 0);
}

TEST_F(MainWindowTest, NoCopyBeyondTheLastFreeId) {
  std::vector<EVENT_DATA> events;
  // IDs 0 to 255 are all taken, so Copy has no free ID and must show a warning instead.
  for (int id = 0; id < 256; ++id)
    events.push_back(MakeEvent("E" + std::to_string(id), 1, 1, static_cast<uint16_t>(id)));
  WriteEvents(events);
  TForm1 &form = Start();
  const std::string before = ReadTestFile(File("velk.dat"));
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(5));
  QString title;
  WhenModalOpens([&](QWidget *box) {
    title = box->windowTitle();
    EXPECT_TRUE(ClickButton(box, "OK"));
  });
  form.Copy1Click();
  EXPECT_EQ(title, FromSjis("警告"));
  EXPECT_EQ(EventList.size(), 256u);
  EXPECT_EQ(ReadTestFile(File("velk.dat")), before);
}

TEST_F(MainWindowTest, ClearLogsDeletesOnlyTheProgramsLogs) {
  TForm1 &form = Start();
  std::filesystem::create_directory(File("log"));
  for (const char *name : {"log/events.log", "log/id000001.log", "old.log", "keep.txt", "log/keep.dat"})
    WriteTestFile(File(name), "x");
  TempDir elsewhere;
  WriteTestFile(elsewhere.file("other.log"), "x");
  const std::string cwd = std::filesystem::current_path();
  // Switching the working directory to another folder with a .log file shows that the command
  // works on the program folder, not the current directory.
  std::filesystem::current_path(elsewhere.path());
  form.FindAction("C1")->trigger();
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(std::filesystem::exists(File("log/events.log")));
  EXPECT_FALSE(std::filesystem::exists(File("log/id000001.log")));
  EXPECT_FALSE(std::filesystem::exists(File("old.log")));
  EXPECT_TRUE(std::filesystem::exists(File("keep.txt")));
  EXPECT_TRUE(std::filesystem::exists(File("log/keep.dat")));
  EXPECT_TRUE(std::filesystem::exists(elsewhere.file("other.log")));
  // One beep marks the command's end.
  EXPECT_EQ(beeps_, 1);
}

TEST_F(MainWindowTest, ShortcutsReachTheCommandsFromTheList) {
  WriteEvents({MakeEvent("A", 1, 1, 0), MakeEvent("B", 1, 1, 1)});
  TForm1 &form = Start();
  form.show();
  form.activateWindow();
  // Shortcuts only fire once the window is active and the list has focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.ListView1->setFocus();
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(1));
  // Ctrl+C copies row 1, Return runs row 0 now and Delete asks before deleting; No keeps the
  // event.
  QTest::keyClick(form.ListView1, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(EventList.size(), 3u);
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(0));
  QTest::keyClick(form.ListView1, Qt::Key_Return);
  EXPECT_EQ(EventList[0]->RunNowFlag, 1);
  QString text;
  WhenModalOpens([&](QWidget *box) {
    text = BoxText(box);
    EXPECT_TRUE(ClickButton(box, "いいえ(&N)"));
  });
  QTest::keyClick(form.ListView1, Qt::Key_Delete);
  EXPECT_EQ(text, FromSjis("このイベントを削除してよろしいですか？"));
  // During a run the event commands are disabled, so their shortcuts do nothing.
  form.DisableMenu();
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(1));
  QTest::keyClick(form.ListView1, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(EventList.size(), 3u);
  form.EnableMenu();
}

TEST_F(MainWindowTest, DialogCommandsStopTheTimerExceptTheAboutBox) {
  WriteEvents({MakeEvent("A", 0, 1, 0)});
  TForm1 &form = Start();
  // action is the command to trigger, row the row to select (-1 for none), title the expected
  // dialog title and timerRuns whether the timer keeps running while it is open.
  struct {
    const char *action;
    int row;
    const char *title;  // nullptr: no dialog
    bool timerRuns;
  } cases[] = {{"Property1", -1, nullptr, true},
               {"Property2", 0, "プロパティ", false},
               {"V1", -1, "プロパティ", false},
               {"L2", 0, "プロパティ", false},
               {"About1", -1, "バージョン情報", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.action);
    form.ListView1->clearSelection();
    if (c.row >= 0) form.ListView1->setCurrentItem(form.ListView1->topLevelItem(c.row));
    const int beeps = beeps_;
    QString title;
    bool timerDuringDialog = false;
    if (c.title)
      WhenModalOpens([&](QWidget *dialog) {
        title = dialog->windowTitle();
        timerDuringDialog = form.Timer1.isActive();
        dialog->close();
      });
    form.FindAction(c.action)->trigger();
    if (c.title) {
      EXPECT_EQ(title, FromSjis(c.title));
      EXPECT_EQ(timerDuringDialog, c.timerRuns);
    } else {
      EXPECT_EQ(beeps_, beeps + 1);  // no selection: only the beep
    }
    // Every command must leave the timer running and no modal widget open.
    EXPECT_TRUE(form.Timer1.isActive());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  // While an event runs the properties command does nothing; the log viewer still opens.
  form.Busy() = 1;
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(0));
  form.Property1Click();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  form.Busy() = 0;
}

namespace {

// Receives the URLs the program asks the desktop to open.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;

 public slots:
  void Open(const QUrl &url) { urls.push_back(url); }
};

}  // namespace

TEST_F(MainWindowTest, HelpOpensTheManualOfTheProgramFolder) {
  TForm1 &form = Start();
  UrlCatcher catcher;
  // Routes file URLs to the catcher, so the test sees the URL instead of a browser opening.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
  form.FindAction("Help2")->trigger();
  // The handler is removed at once so later tests open nothing through it.
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  ASSERT_EQ(catcher.urls.size(), 1);
  // The manual is looked up in the program folder of this test run.
  EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QString::fromStdString(dir_.path() + "/help/manual.htm")));
  // The build puts the page into the program folder.
  EXPECT_TRUE(std::filesystem::exists(ProgramDirForTests() + "/help/manual.htm"));
}

#include "commands_test.moc"
