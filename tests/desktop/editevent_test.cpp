// The event editor and the Add and Edit commands, offscreen, on a temporary program folder.
#include "desktop/EditEvent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <QAbstractProxyModel>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "desktop/PropDlg.h"
#include "desktop/eventcommands.h"
#include "desktop/program.h"
#include "desktop/rowtext.h"
#include "desktop/sjistext.h"
#include "engine/evdat.h"
#include "engine/fixedtext.h"
#include "engine/global.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "tests/common/test_util.h"
#include "tests/desktop/support/desktop_util.h"
#include "tests/desktop/support/dialog_script.h"

namespace {

// Converts an expected text given in the program's byte encoding to a QString through FromSjis, so
// it compares directly with the text of a recorded message box.
QString Q(const char *sjis) { return FromSjis(sjis); }

// A copy of a field of a packed record (the assertions take references).
template <typename T>
T Value(T field) {
  // Taking the field by value hands the gtest macros a temporary of the field's own type, so they
  // never bind a reference to a member of the packed record.
  return field;
}

// Thursday, 17 December 2026, 10:05:30.
TDateTime TestNow() { return EncodeDate(2026, 12, 17) + EncodeTime(10, 5, 30); }

// A minimal service definition. Its name and URL fill the service page, and its two domains fill
// the domain box. In the Add test, O1b's "m=" and the first of O1c's choices, "1", followed by the
// Updater's X and Y, make the stored options text "m=\n1\nX\nY". The Help section is what the help
// button shows.
const char *kDyn =
    "[Velk]\nVersion=3.0\n\n[ServiceInfo]\nName=Dyn\nURL=http://127.0.0.1/dyn/\n\n[Updater]\nIPAddress=X\n"
    "AutoIPAddress=Y\n\n[Domains]\nexample.jp\nexample.net\n\n[Options]\nO1a=m\nO1b=m=\nO1c=1|2\n\n"
    "[Help]\nhelp text\n";

// Receives the URLs the editor asks the desktop to open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Every URL the editor passed to the desktop, as strings and in the order given; each case
  // clears it before acting.
  QStringList urls;
 public slots:
  // The handler is registered by the name "open" through setUrlHandler and invoked by that name,
  // so renaming the slot silently stops it from receiving anything.
  void open(const QUrl &url) { urls << url.toString(); }
};

// Each test gets its own temporary program folder with plug-in and log subfolders, an empty global
// event list, default settings, the C locale, the program font and a fixed clock. One definition,
// "dyn", is always present, so the editor has a service to list.
class EditorTest : public testing::Test {
 protected:
  EditorTest() {
    // Set before any file is written or read, so the definitions written below are the ones the
    // editor finds.
    SetAppDir(dir_.path());
    // EventList is global and outlives a test, so it is emptied here and again in the destructor.
    FreeEvents();
    Settings = TSettings{};
    QLocale::setDefault(QLocale::c());  // a LANG=C session: the dates must be Japanese all the same
    UseProgramFont();                   // pictures show what a user sees
    // With the clock fixed, a new event's Date and Time are known in advance: the Add test expects
    // 17 December 2026 and 10:05:30.
    SetClockForTesting(TestNow);
    mkdir(dir_.file("plug-in").c_str(), 0755);
    // Reply logs live here, such as id000001.log, which the Add test expects to be removed.
    mkdir(dir_.file("log").c_str(), 0755);
    Definition("dyn", kDyn);
  }
  ~EditorTest() override {
    FreeEvents();
    // An empty function gives the real clock back, so later tests do not see the fixed time.
    SetClockForTesting({});
  }
  void Definition(const std::string &name, const std::string &text) {
    // The editor lists each file in plug-in by its name without the extension, as the service box
    // items "another" and "aaa" show in the tests below.
    WriteTestFile(dir_.file("plug-in/" + name + ".plg"), text);
  }
  // The editor of a new DNS event that passes every check, shown.
  void ShowValidNew(TForm2 &editor) {
    // SetDefaults, then show, which lists the definitions and loads the first. The three texts set
    // after that satisfy the description, host and domain checks, so any refusal comes from the
    // case's own change.
    editor.SetDefaults();
    editor.show();
    editor.Edit1->setText(QStringLiteral("T1"));
    editor.Eb_Host->setText(QStringLiteral("host"));
    editor.Cmb_Server->setEditText(QStringLiteral("example.jp"));
  }
  // The events file is a run of fixed-size EVENT_DATA records with nothing between them, which is
  // how RecordAt indexes it.
  std::string EventsFile() { return ReadTestFile(EventsPath); }

  TempDir dir_;
  // Refusals are checked by reading the count before a save and expecting exactly one more after
  // it.
  TBeepCounter beeps_;
};

EVENT_DATA RecordAt(const std::string &file, int index) {
  EVENT_DATA e{};
  // A file too short to hold the record leaves it zero-filled instead of reading past the end. For
  // index 1, the file must hold at least 2 * sizeof(EVENT_DATA) bytes.
  if (file.size() >= (index + 1) * sizeof e) std::memcpy(&e, file.data() + index * sizeof e, sizeof e);
  return e;
}

TEST_F(EditorTest, AddStoresANewDnsEventAndRemovesAStaleReplyLog) {
  // An existing event holding ID 0 forces the new one onto ID 1 and row 1, whose stale reply log
  // must then be deleted.
  EventList.push_back(new EVENT_DATA{});
  EventList[0]->ID = 0;
  // Saved first, so the file already holds one record and Add's save must write both.
  SaveEvents(EventsPath);
  WriteTestFile(dir_.file("log/id000001.log"), "old reply");
  // The script is registered before the call because AddEventCommand blocks in the modal editor
  // until the script clicks OK.
  WhenDialogOpens<TForm2>([](TForm2 *editor) {
    editor->Edit1->setText(QStringLiteral("T1"));
    editor->Eb_Host->setText(QStringLiteral("host"));
    editor->Cmb_Server->setEditText(QStringLiteral("example.jp"));
    editor->Button1->click();
  });
  std::vector<int> rows;
  // AddEventCommand returns the new row and reports the same row to the refresh callback; the
  // other tests show -1 when nothing is added.
  EXPECT_EQ(AddEventCommand(nullptr, [&](int i) { rows.push_back(i); }), 1);
  EXPECT_EQ(rows, std::vector<int>{1});

  std::string file = EventsFile();
  ASSERT_EQ(file.size(), 2 * sizeof(EVENT_DATA));
  EVENT_DATA e = RecordAt(file, 1);
  // The record on disk matches the one in memory byte for byte, padding and unnamed bytes
  // included.
  EXPECT_EQ(std::memcmp(&e, EventList[1], sizeof e), 0);
  EXPECT_EQ(e.Version, 7);
  EXPECT_EQ(Value(e.ID), 1);
  EXPECT_EQ(FieldText(e.Title), "T1");
  EXPECT_EQ(FieldText(e.Service), "dyn");
  EXPECT_EQ(FieldText(e.Host), "host");
  EXPECT_EQ(FieldText(e.Domain), "example.jp");
  // The service's options in definition order: O1b's "m=", O1c's first choice "1", then the
  // Updater's IPAddress and AutoIPAddress values.
  EXPECT_EQ(FieldText(e.Options), "m=\n1\nX\nY");
  EXPECT_EQ(FieldText(e.CommandLine), "");  // no phone book
  EXPECT_EQ(Value(e.ShowCmd), 5);
  EXPECT_EQ(e.ShutdownMode, 255);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(&e)[1630], 0);
  EXPECT_EQ(e.Enabled, 1);
  EXPECT_EQ(e.EventType, 0);
  EXPECT_EQ(e.DialMode, 0);
  EXPECT_EQ(Value(e.Frequency), 0);
  EXPECT_EQ(e.IntervalIndex, 12);
  EXPECT_EQ(Value(e.Date), EncodeDate(2026, 12, 17));
  // Time is a fraction of a day held in a double, so it is compared with a tolerance; Date is the
  // whole day.
  EXPECT_NEAR(e.Time, EncodeTime(10, 5, 30), 1e-9);
  EXPECT_EQ(Value(e.LastResult), -1);
  EXPECT_EQ(Value(e.LastTime), 0);
  EXPECT_EQ(FieldText(e.LastIP), "");
  // The expected next run comes from CalcNextTime on a copy, so this test does not restate the
  // schedule rules.
  EVENT_DATA next = e;
  CalcNextTime(next);
  EXPECT_EQ(Value(e.NextTime), Value(next.NextTime));
  EXPECT_EQ(ReadTestFile(dir_.file("log/id000001.log")), "");
  // ReadTestFile alone cannot tell an emptied log from a missing one; this check shows the file
  // was removed.
  EXPECT_FALSE(FileExists(dir_.file("log/id000001.log")));
}

TEST_F(EditorTest, ANewEventDialsTheFirstPhoneBookEntry) {
  // Two entries in file order; the editor must list both and preselect the first one, "Office
  // ISP".
  WriteTestFile(dir_.file("phonebook"), "[Office ISP]\nUser=u\n[Home ISP]\nUser=h\n");
  // Set before AddEventCommand because the editor reads the phone book while it opens; it is unset
  // afterwards so later tests see none.
  setenv("VELK_RAS_PHONEBOOK", dir_.file("phonebook").c_str(), 1);
  WhenDialogOpens<TForm2>([](TForm2 *editor) {
    EXPECT_EQ(editor->DialupList->count(), 2);
    EXPECT_EQ(editor->DialupList->currentText(), QStringLiteral("Office ISP"));
    editor->Edit1->setText(QStringLiteral("T1"));
    editor->Eb_Host->setText(QStringLiteral("host"));
    editor->Cmb_Server->setEditText(QStringLiteral("example.jp"));
    editor->Button1->click();
  });
  // With an empty list, the new event takes row 0.
  EXPECT_EQ(AddEventCommand(nullptr, {}), 0);
  unsetenv("VELK_RAS_PHONEBOOK");
  ASSERT_EQ(EventList.size(), 1u);
  EXPECT_EQ(FieldText(EventList[0]->CommandLine), "Office ISP");
  // The entry's name is stored in CommandLine even though DialMode stays 0.
  EXPECT_EQ(EventList[0]->DialMode, 0);
}

TEST_F(EditorTest, CancelledAddChangesNothing) {
  // Button2 cancels, so Add returns -1. No events file appears, because nothing was saved before
  // and nothing is saved on cancel.
  WhenDialogOpens<TForm2>([](TForm2 *editor) { editor->Button2->click(); });
  EXPECT_EQ(AddEventCommand(nullptr, {}), -1);
  EXPECT_TRUE(EventList.empty());
  EXPECT_FALSE(FileExists(EventsPath));
}

TEST_F(EditorTest, NoEditorWhenEveryIdIsTaken) {
  // IDs 0 through 255 fill all 256 IDs. AddEventCommand must return -1 without opening the editor,
  // which is why no script is registered.
  for (int id = 0; id < 256; ++id) {
    EventList.push_back(new EVENT_DATA{});
    EventList.back()->ID = static_cast<uint16_t>(id);
  }
  EXPECT_EQ(AddEventCommand(nullptr, {}), -1);  // returns at once: no dialog to answer
  EXPECT_EQ(EventList.size(), 256u);
}

// Every field holds a value other than its default, so a round trip that drops or resets any field
// fails the byte comparison. The kind sets EventType, and the command line, Frequency,
// IntervalIndex, ShowCmd and ShutdownMode differ between kind 0 and the others.
EVENT_DATA FullRecord(uint8_t kind) {
  EVENT_DATA e{};
  e.Version = 7;
  e.ID = 7;
  e.Enabled = 1;
  SetField(e.Title, "全部の項目");
  SetField(e.CommandLine, kind == 0 ? "entry" : "/bin/prog --flag");
  SetField(e.Service, "dyn");
  SetField(e.User, "user");
  SetField(e.Password, " pass word ");
  SetField(e.Host, "www");
  SetField(e.Domain, "example.net");
  SetField(e.FixedIP, "192.0.2.9");
  SetField(e.LastIP, "192.0.2.1");
  SetField(e.Options, "m=\n2\nX\nY");
  e.LastResult = 0;
  e.LastTime = 46000.25;
  e.RetryCount = 1;
  e.EventType = kind;
  e.Frequency = kind == 0 ? 5 : 4;
  e.IntervalIndex = kind == 0 ? 9 : 0;
  e.Date = 46001;
  // The unchanged-record test still requires this exact double back, so the editor must keep the
  // loaded time when the user leaves it alone.
  e.Time = 0.3785123456789;  // not a whole millisecond
  e.Weekday = 3;
  e.MonthDayIndex = 2;
  e.ShowCmd = kind == 0 ? 5 : 2;
  e.ShutdownMode = kind == 0 ? 255 : 1;
  e.DialMode = 2;
  SetField(e.DialUser, "dialuser");
  SetField(e.DialPassword, "dialpass");
  // Bytes the editor shows nowhere are set, so the round trip also proves they are carried through
  // untouched.
  e.Reserved2[0] = 0x5A;
  e.Reserved3[91] = 0xA5;
  return e;
}

TEST_F(EditorTest, EditRoundTripKeepsEveryFieldButTheNextRun) {
  // All four event types are tried, each on a freshly rebuilt and saved list.
  for (uint8_t kind : {0, 1, 2, 3}) {
    FreeEvents();
    EventList.push_back(new EVENT_DATA(FullRecord(kind)));
    SaveEvents(EventsPath);
    const EVENT_DATA before = *EventList[0];
    WhenDialogOpens<TForm2>([](TForm2 *editor) { editor->Button1->click(); });
    std::vector<int> refreshed;
    // The third argument is the row's check box; true keeps Enabled at 1. `+kind` prints the
    // uint8_t as a number rather than as a character.
    ASSERT_TRUE(EditEventCommand(nullptr, 0, true, [&](int i) { refreshed.push_back(i); })) << +kind;
    EXPECT_EQ(refreshed, std::vector<int>{0});
    EVENT_DATA after = *EventList[0];
    // Only NextTime may change, because saving recomputes it; copying the old value lets memcmp
    // compare everything else.
    after.NextTime = before.NextTime;
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << "kind " << +kind;
    EVENT_DATA saved = RecordAt(EventsFile(), 0);
    // The save wrote exactly what is in memory.
    EXPECT_EQ(std::memcmp(&saved, EventList[0], sizeof saved), 0) << "kind " << +kind;
  }
}

// A row box of false opens the editor with its Enabled check box cleared. Cancel leaves both the
// file and the title untouched, while OK stores Enabled 0 in memory and on disk.
TEST_F(EditorTest, EditTakesTheRowsBoxAndCancelKeepsTheRecord) {
  EventList.push_back(new EVENT_DATA(FullRecord(0)));
  SaveEvents(EventsPath);
  const std::string file = EventsFile();
  WhenDialogOpens<TForm2>([](TForm2 *editor) {
    EXPECT_FALSE(editor->CheckBox1->isChecked());
    editor->Edit1->setText(QStringLiteral("changed"));
    editor->Button2->click();
  });
  EXPECT_FALSE(EditEventCommand(nullptr, 0, false, {}));
  EXPECT_EQ(EventsFile(), file);
  EXPECT_EQ(FieldText(EventList[0]->Title), "全部の項目");

  WhenDialogOpens<TForm2>([](TForm2 *editor) { editor->Button1->click(); });
  EXPECT_TRUE(EditEventCommand(nullptr, 0, false, {}));
  EXPECT_EQ(EventList[0]->Enabled, 0);
  EXPECT_EQ(RecordAt(EventsFile(), 0).Enabled, 0);
}

// In a program event, changes on the hidden DNS and dial-up pages must not reach the dial-up
// fields. The command line is trimmed of its surrounding blanks.
TEST_F(EditorTest, ProgramEventKeepsTheDialUpFields) {
  EVENT_DATA e = FullRecord(1);
  TForm2 editor;
  editor.LoadEvent(e);
  editor.show();
  editor.Eb_DialUser->setText(QStringLiteral("other"));  // on the hidden DNS pages
  editor.Rb_Dialup0->setChecked(true);
  editor.Edit2->setText(QStringLiteral("  /bin/other  "));
  // Button1Click runs the checks directly. The result must be 1 before StoreEvent means anything,
  // hence the ASSERT.
  editor.Button1Click();
  ASSERT_EQ(editor.result(), 1);
  editor.StoreEvent(e);
  EXPECT_EQ(e.DialMode, 2);
  EXPECT_EQ(FieldText(e.DialUser), "dialuser");
  EXPECT_EQ(FieldText(e.DialPassword), "dialpass");
  EXPECT_EQ(FieldText(e.CommandLine), "/bin/other");
  EXPECT_EQ(e.EventType, 1);
  EXPECT_EQ(FieldText(e.Service), "dyn");  // the DNS page is stored for every kind
}

// One check of the OK button: `change` spoils or adjusts a valid new editor, and `text` is the
// single warning expected.
struct CheckCase {
  const char *name;
  std::function<void(TForm2 &)> change;
  const char *text;  // nullptr: accepted
};

TEST_F(EditorTest, ChecksRefuseWithTheirTexts) {
  // A real dyn.plg one level above plug-in means "../dyn" would find a file if the name were used
  // as a path, so its refusal shows that service names are looked up only inside plug-in.
  WriteTestFile(dir_.file("dyn.plg"), kDyn);  // what "../dyn" would reach
  const CheckCase cases[] = {
      {"no description", [](TForm2 &f) { f.Edit1->setText(QStringLiteral("   ")); },
       "説明を入力してください"},
      {"unknown service", [](TForm2 &f) { f.Cmb_Service->setEditText(QStringLiteral("nothere")); },
       "そのサービスはサポートしていません\nまたは、そのプラグインが存在しません"},
      {"service outside plug-in", [](TForm2 &f) { f.Cmb_Service->setEditText(QStringLiteral("../dyn")); },
       "そのサービスはサポートしていません\nまたは、そのプラグインが存在しません"},
      {"blank domain", [](TForm2 &f) { f.Cmb_Server->setEditText(QStringLiteral("  ")); },
       "ドメイン名を指定してください"},
      {"blank user and host",
       [](TForm2 &f) {
         f.Eb_Host->setText(QStringLiteral(" "));
         f.Eb_User->setText(QString());
       },
       "ユーザー名又はホスト名を指定してください"},
      {"user without host",
       [](TForm2 &f) {
         // An empty host with a user name is accepted: either one satisfies the check.
         f.Eb_Host->clear();
         f.Eb_User->setText(QStringLiteral("u"));
       },
       nullptr},
      {"dial-up without entry",
       [](TForm2 &f) {
         // The second dial-up radio with an empty entry is refused; the first radio with an entry,
         // in the next case, is accepted.
         f.Rb_Dialup2->setChecked(true);
         f.DialupList->setEditText(QString());
       },
       "ダイヤルアップ先を入力してください"},
      {"dial-up with entry",
       [](TForm2 &f) {
         f.Rb_Dialup1->setChecked(true);
         f.DialupList->setEditText(QStringLiteral("isp"));
       },
       nullptr},
      {"periodic 30 minutes",
       [](TForm2 &f) {
         // Frequency index 4 is the periodic one, whose lower control is the interval box
         // according to the schedule test below. Interval index 3 is refused and index 4 is
         // accepted.
         f.ComboBox1->setCurrentIndex(4);
         f.ComboBox5->setCurrentIndex(3);
       },
       "DNSの更新は１時間以上に設定してください"},
      {"periodic one hour",
       [](TForm2 &f) {
         f.ComboBox1->setCurrentIndex(4);
         f.ComboBox5->setCurrentIndex(4);
       },
       nullptr},
      {"on change 24 hours",
       [](TForm2 &f) {
         // Frequency index 5 is "on change". Interval index 8 is refused and index 9 is accepted.
         f.ComboBox1->setCurrentIndex(5);
         f.ComboBox5->setCurrentIndex(8);
       },
       "\"７日毎\"以上に設定してください"},
      {"on change 7 days",
       [](TForm2 &f) {
         f.ComboBox1->setCurrentIndex(5);
         f.ComboBox5->setCurrentIndex(9);
       },
       nullptr},
      {"program without command",
       [](TForm2 &f) {
         f.APLMode->setChecked(true);
         f.Edit2->setText(QStringLiteral("  "));
       },
       "実行コマンドが入力されていません"},
      {"program every 3 minutes, unknown service",
       [](TForm2 &f) {
         // In program mode the DNS checks do not apply, so an unknown service and a short interval
         // both pass.
         f.APLMode->setChecked(true);
         f.Edit2->setText(QStringLiteral("/bin/true"));
         f.Cmb_Service->setEditText(QStringLiteral("nothere"));
         f.ComboBox1->setCurrentIndex(4);
         f.ComboBox5->setCurrentIndex(0);
       },
       nullptr},
      {"shutdown without mode",
       [](TForm2 &f) {
         f.APLMode->setChecked(true);
         // Choosing shutdown is enough; no mode has to be picked before OK is accepted.
         f.Rb_Shutdown->setChecked(true);
       },
       nullptr},
      {"command Shift-JIS cannot hold",
       [](TForm2 &f) {
         f.APLMode->setChecked(true);
         // é has no Shift-JIS form, and the warning shows the text with it replaced by '?'.
         f.Edit2->setText(QString::fromUtf16(u"/bin/caf\u00e9"));
       },
       "使用できない文字が含まれています\n/bin/caf?"},
      {"host Shift-JIS cannot hold", [](TForm2 &f) { f.Eb_Host->setText(QString::fromUtf16(u"h\u00f6st")); },
       "使用できない文字が含まれています\nh?st"},
  };
  // Each case gets a fresh editor. The recorder is created only after the change, so the only
  // boxes counted are those the OK button raises.
  for (const CheckCase &c : cases) {
    TForm2 editor;
    ShowValidNew(editor);
    c.change(editor);
    TBoxRecorder boxes;
    int beeps = beeps_.count;
    editor.Button1Click();
    // Accepted means the dialog's result is 1 and no box appeared.
    if (!c.text) {
      EXPECT_EQ(editor.result(), 1) << c.name;
      EXPECT_TRUE(boxes.boxes.empty()) << c.name;
      continue;
    }
    // A refusal is one warning box with the expected text and title, one beep, a result of 0, and
    // the editor still open for correction.
    ASSERT_EQ(boxes.boxes.size(), 1u) << c.name;
    EXPECT_EQ(boxes.boxes[0].text, Q(c.text)) << c.name;
    EXPECT_EQ(boxes.boxes[0].title, Q("警告")) << c.name;
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning) << c.name;
    EXPECT_EQ(beeps_.count, beeps + 1) << c.name;
    EXPECT_EQ(editor.result(), 0) << c.name;
    EXPECT_TRUE(editor.isVisible()) << c.name;
  }
}

// One option whose default value takes `bytes` bytes; no definition texts.
std::string BigDefinition(size_t bytes) {
  // No Updater section means no IP lines are added. The stored text is O1b's "v=", a newline,
  // O1c's single choice of `bytes` v's, and then two newlines.
  return "[Velk]\nVersion=3.0\n[ServiceInfo]\nName=Big\n[Options]\nO1a=v\nO1b=v=\nO1c=" +
         std::string(bytes, 'v') + "\n";
}

// Traced: 249 v's give 3 + 249 + 2 = 254 bytes, which is stored. 250 v's give 255 bytes, which is
// refused with one box and one beep, and the file and the in-memory record stay as they were.
TEST_F(EditorTest, OptionsTextOf254BytesIsStoredOf255Refused) {
  Definition("big", BigDefinition(249));  // "v=" LF value LF LF: 254 bytes
  Definition("bigger", BigDefinition(250));
  EVENT_DATA e = FullRecord(0);
  // Emptied so the editor fills the options from the definition's defaults.
  SetField(e.Options, "");
  for (const char *service : {"big", "bigger"}) {
    SetField(e.Service, service);
    FreeEvents();
    EventList.push_back(new EVENT_DATA(e));
    SaveEvents(EventsPath);
    const std::string file = EventsFile();
    TBoxRecorder boxes;
    int beeps = beeps_.count;
    WhenDialogOpens<TForm2>([](TForm2 *editor) { editor->Button1->click(); });
    bool stored = EditEventCommand(nullptr, 0, true, {});
    if (std::string(service) == "big") {
      EXPECT_TRUE(stored);
      EXPECT_EQ(FieldText(EventList[0]->Options), "v=\n" + std::string(249, 'v') + "\n\n");
      EXPECT_TRUE(boxes.boxes.empty());
      continue;
    }
    EXPECT_FALSE(stored);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, Q("データが大きすぎるため保存できませんでした"));
    EXPECT_EQ(beeps_.count, beeps + 1);
    EXPECT_EQ(EventsFile(), file);
    // The refused save left the in-memory record exactly as loaded.
    EXPECT_EQ(std::memcmp(EventList[0], &e, sizeof e), 0);
  }
}

// A definition that exists but cannot be read (EIO; root can read any 0600 file) is an unusable
// one: the editor warns and stays usable wherever it meets it.
TEST_F(EditorTest, AnUnreadableDefinitionIsWarnedAboutAndTheEditorStaysUsable) {
  // Reading /proc/self/mem at offset 0 fails, so the definition exists but cannot be read. "aaa"
  // lists before "dyn".
  ASSERT_EQ(symlink("/proc/self/mem", dir_.file("plug-in/aaa.plg").c_str()), 0);  // sorts first
  const QString warning = Q("プラグインファイルが不正です\naaa");

  // Chosen in the service box.
  {
    TForm2 editor;
    editor.SetDefaults();
    // Naming dyn before show makes the first load a good one with a single option, so the later
    // switch to aaa can be seen clearing it.
    editor.Cmb_Service->setEditText(QStringLiteral("dyn"));
    editor.show();
    ASSERT_EQ(editor.OptionList->topLevelItemCount(), 1);
    TBoxRecorder boxes;
    editor.Cmb_Service->setCurrentIndex(editor.Cmb_Service->findText(QStringLiteral("aaa")));
    // setCurrentIndex does not emit textActivated, which Qt raises only on a user's choice, so the
    // signal is emitted by hand to take the same path as a user's choice.
    emit editor.Cmb_Service->textActivated(QStringLiteral("aaa"));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, warning);
    EXPECT_EQ(boxes.boxes[0].title, Q("警告"));
    EXPECT_TRUE(editor.isVisible());
    // After the warning, the options and the domain list are emptied instead of keeping dyn's.
    EXPECT_EQ(editor.OptionList->topLevelItemCount(), 0);
    EXPECT_EQ(editor.Cmb_Server->count(), 0);
  }

  // First in the list, Add opens with it; Edit of an event that uses it opens too.
  EVENT_DATA e = FullRecord(0);
  SetField(e.Service, "aaa");
  EventList.push_back(new EVENT_DATA(e));
  SaveEvents(EventsPath);
  // Add opens with the first listed service, aaa. Edit opens an event that names aaa. Both must
  // open, show one warning and cancel cleanly, leaving the record unchanged.
  for (bool add : {true, false}) {
    TBoxRecorder boxes;
    bool opened = false;
    QString service;
    WhenDialogOpens<TForm2>([&](TForm2 *editor) {
      opened = true;
      service = editor->Cmb_Service->currentText();
      editor->Button2->click();
    });
    if (add)
      EXPECT_EQ(AddEventCommand(nullptr, {}), -1);
    else
      EXPECT_FALSE(EditEventCommand(nullptr, 0, true, {}));
    EXPECT_TRUE(opened) << add;
    EXPECT_EQ(service, QStringLiteral("aaa")) << add;
    ASSERT_EQ(boxes.boxes.size(), 1u) << add;
    EXPECT_EQ(boxes.boxes[0].text, warning) << add;
  }
  ASSERT_EQ(EventList.size(), 1u);
  EXPECT_EQ(std::memcmp(EventList[0], &e, sizeof e), 0);
}

// Codes that Shift-JIS has twice (NEC and IBM rows: 0xED40 and 0xFA5C are one character)
// come back as loaded when the user leaves them alone: the service, the description, an
// option's value and display name, and a domain taken from the definition's list.
TEST_F(EditorTest, UnchangedTextsGoBackByteForByte) {
  const std::string twin = "\xED\x40", other = "\xFA\x5C";
  // Both byte pairs give the same QString, so a round trip through QString alone could not tell
  // which bytes to write back.
  ASSERT_EQ(FromSjis(twin), FromSjis(other));
  // The file name, the service name, a domain, an option's choice and an option's display name all
  // contain the twin bytes.
  Definition(twin, "[Velk]\nVersion=3.0\n[ServiceInfo]\nName=" + twin +
                       "\n[Updater]\nIPAddress=X\nAutoIPAddress=Y\n" + "[Domains]\n" + twin +
                       ".example.jp\n[Options]\nO1a=v\nO1b=v=\nO1c=a|" + twin + "\nO2a=w," + twin +
                       "|b\nO2b=w=\nO2c=1|2\n");
  EVENT_DATA e = FullRecord(0);
  // The surrounding blanks are trimmed on save, as the reloaded title shows, while the twin bytes
  // themselves must survive.
  SetField(e.Title, " " + twin + " ");
  SetField(e.Service, twin);
  SetField(e.Options, "v=\n" + twin + "\nw=\n1\nX\nY");
  EventList.push_back(new EVENT_DATA(e));
  SaveEvents(EventsPath);
  TBoxRecorder boxes;
  WhenDialogOpens<TForm2>([](TForm2 *editor) {
    // Each option opened in the value editor and committed as it is.
    editor->PageControl1->setCurrentWidget(editor->TabSheet2);
    // Each option row is opened in the value editor and committed unchanged by switching away from
    // the details page and back.
    for (int row = 0; row < editor->OptionList->topLevelItemCount(); ++row) {
      editor->OptionList->setCurrentItem(editor->OptionList->topLevelItem(row));
      editor->OptionListDblClick();
      editor->PageControl1->setCurrentWidget(editor->TabSheet1);
      editor->PageControl1->setCurrentWidget(editor->TabSheet2);
    }
    // Picks the twin domain from the definition's list rather than typing it.
    editor->Cmb_Server->setCurrentIndex(0);
    editor->Button1->click();
    if (editor->isVisible()) editor->Button2->click();  // refused: the test fails, not hangs
  });
  ASSERT_TRUE(EditEventCommand(nullptr, 0, true, {}));
  EXPECT_TRUE(boxes.boxes.empty());

  // Reloaded from disk, so the checks concern the bytes written, not what is still in memory.
  FreeEvents();
  LoadEvents(EventsPath);
  ASSERT_EQ(EventList.size(), 1u);
  EXPECT_EQ(FieldText(EventList[0]->Service), twin);
  EXPECT_EQ(FieldText(EventList[0]->Title), twin);
  EXPECT_EQ(FieldText(EventList[0]->Options), "v=\n" + twin + "\nw=\n1\nX\nY");
  EXPECT_EQ(FieldText(EventList[0]->Domain), twin + ".example.jp");
}

TEST_F(EditorTest, WithoutDefinitionsTheFirstLoadWarnsWithAnEmptyService) {
  // With no definition left, showing the editor must warn with an empty name after the newline and
  // leave the service box empty.
  std::remove(dir_.file("plug-in/dyn.plg").c_str());
  TForm2 editor;
  editor.SetDefaults();
  {
    TBoxRecorder boxes;
    editor.show();
    // The warning is not necessarily raised inside show(), so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.boxes.size() == 1u; }));
    EXPECT_EQ(boxes.boxes[0].text, Q("プラグインファイルが不正です\n"));
    EXPECT_EQ(boxes.boxes[0].title, Q("警告"));
  }
  EXPECT_EQ(editor.Cmb_Service->count(), 0);
  EXPECT_TRUE(editor.Cmb_Service->currentText().isEmpty());
  EXPECT_EQ(editor.OptionList->topLevelItemCount(), 0);
}

TEST_F(EditorTest, ShowingListsDefinitionsAndFillsTheServicePage) {
  // "another" sorts before "dyn", becomes the current service, and fills the page from kDyn's
  // texts.
  Definition("another", kDyn);
  TForm2 editor;
  editor.SetDefaults();
  editor.show();
  ASSERT_EQ(editor.Cmb_Service->count(), 2);
  EXPECT_EQ(editor.Cmb_Service->itemText(0), QStringLiteral("another"));
  EXPECT_EQ(editor.Cmb_Service->currentText(), QStringLiteral("another"));
  EXPECT_EQ(editor.Lb_ServiceName->text(), QStringLiteral("Dyn"));
  EXPECT_EQ(editor.Lb_ServiceURL->text(), QStringLiteral("http://127.0.0.1/dyn/"));
  EXPECT_FALSE(editor.Bt_Help->isHidden());
  ASSERT_EQ(editor.Cmb_Server->count(), 2);
  EXPECT_EQ(editor.Cmb_Server->itemText(1), QStringLiteral("example.net"));
  // Loading a definition fills the domain list but does not overwrite the domain text.
  EXPECT_TRUE(editor.Cmb_Server->currentText().isEmpty());  // the domain text is not changed
  ASSERT_EQ(editor.OptionList->topLevelItemCount(), 1);
  // The option's value column shows O1c's first choice, "1".
  EXPECT_EQ(editor.OptionList->topLevelItem(0)->text(1), QStringLiteral("1"));
  {
    TBoxRecorder boxes;
    editor.Bt_Help->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, Q("情報"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("help text"));
  }
  EXPECT_TRUE(editor.PageControl1->isVisible());
  EXPECT_FALSE(editor.PageControl2->isVisible());
  EXPECT_EQ(editor.PageControl1->currentWidget(), editor.TabSheet1);
  EXPECT_FALSE(editor.DialupList->isEnabled());
  EXPECT_FALSE(editor.Eb_DialUser->isEnabled());
  // DNS mode shows PageControl1 and program mode shows PageControl2; only one of them is visible
  // at a time.
  editor.APLMode->click();
  EXPECT_FALSE(editor.PageControl1->isVisible());
  EXPECT_TRUE(editor.PageControl2->isVisible());
  editor.DNSMode->click();
  editor.PageControl1->setCurrentWidget(editor.TabSheet4);
  // The first dial-up radio enables the entry list only; the second also enables the user and
  // password boxes.
  editor.Rb_Dialup1->click();
  EXPECT_TRUE(editor.DialupList->isEnabled());
  EXPECT_FALSE(editor.Eb_DialPass->isEnabled());
  editor.Rb_Dialup2->click();
  EXPECT_TRUE(editor.Eb_DialPass->isEnabled());
}

TEST_F(EditorTest, TypingAServiceLoadsItsDefinitionAtEveryChange) {
  TForm2 editor;
  editor.SetDefaults();
  editor.show();
  editor.Cmb_Service->setEditText(QString());
  editor.Cmb_Service->setFocus();
  TBoxRecorder boxes;
  // Every keystroke changes the text and triggers a load. "d" and "dy" each warn, which is why
  // exactly two boxes appear.
  QTest::keyClicks(editor.Cmb_Service, QStringLiteral("dyn"));
  // "d" and "dy" name no definition, "dyn" does.
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].text, Q("プラグインファイルが不正です\ndy"));
  EXPECT_EQ(editor.OptionList->topLevelItemCount(), 1);
}

TEST_F(EditorTest, LeavingTheServiceFillsAnEmptyDescription) {
  TForm2 editor;
  editor.SetDefaults();
  editor.show();
  // Focus events are delivered only in the active window, so the window is activated before focus
  // is moved.
  QApplication::setActiveWindow(&editor);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
  editor.Cmb_Service->setFocus(Qt::TabFocusReason);
  // Leaving the service box with an empty description fills in a description built from the
  // service name; a description the user typed is left alone.
  editor.Eb_Host->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(editor.Edit1->text(), Q("dyn の更新"));
  editor.Edit1->setText(QStringLiteral("mine"));
  editor.Cmb_Service->setFocus(Qt::TabFocusReason);
  editor.Eb_Host->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(editor.Edit1->text(), QStringLiteral("mine"));
}

TEST_F(EditorTest, OnlyWebAddressesOfADefinitionAreOpened) {
  UrlCatcher catcher;
  // Handlers for all four schemes catch every open request, so nothing reaches a real application,
  // and the catcher shows which schemes got through.
  for (const char *scheme : {"http", "https", "file", "ftp"})
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
  struct Case {
    const char *url;
    bool opened;
  } cases[] = {{"http://127.0.0.1/dyn/", true},
               {"https://127.0.0.1/dyn/", true},
               {"file:///bin/sh", false},
               {"/bin/sh", false},
               {"ftp://127.0.0.1/", false}};
  for (const Case &c : cases) {
    std::string def = kDyn;
    def.replace(def.find("http://127.0.0.1/dyn/"), 21, c.url);
    Definition("dyn", def);
    TForm2 editor;
    editor.SetDefaults();
    editor.show();
    catcher.urls.clear();
    QTest::mouseDClick(editor.Lb_ServiceURL, Qt::LeftButton);
    EXPECT_EQ(catcher.urls, c.opened ? QStringList{QString::fromLatin1(c.url)} : QStringList{}) << c.url;
  }
  // Unset before the catcher goes out of scope, so no handler points at a destroyed object.
  for (const char *scheme : {"http", "https", "file", "ftp"})
    QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

const char *kOptionsDefinition =
    "[Velk]\nVersion=3.0\n[ServiceInfo]\nName=Options\nURL=http://127.0.0.1/\n[Updater]\nIPAddress=&ip=%IP%\n"
    "AutoIPAddress=\n[Options]\n";

// A definition with an option with display names and one without choices.
std::string OptionsDefinition() {
  // The first option's line goes through ToEuc. Its display name and choice names map to the
  // stored values 0|1. The second option has an empty choice list, so its value is free text.
  return std::string(kOptionsDefinition) +
         ToEuc(reinterpret_cast<const char *>(u8"O1a=ワイルドカード,無効|有効\nO1b=&wildcard=\nO1c=0|1\n")) +
         "O2a=MX\nO2b=&mx=\nO2c=\n";
}

TEST_F(EditorTest, AnOptionIsEditedInTheListAndCommittedOnPageChange) {
  Definition("opt", OptionsDefinition());
  EVENT_DATA e = FullRecord(0);
  SetField(e.Service, "opt");
  // The loaded text holds only mx and the IP line. The wildcard option is absent, so it shows its
  // first choice, and its row comes first because rows follow the definition.
  SetField(e.Options, "&mx=\nmail.example.jp\n&ip=%IP%\n");
  TForm2 editor;
  editor.LoadEvent(e);
  editor.show();
  ASSERT_EQ(editor.OptionList->topLevelItemCount(), 2);
  EXPECT_EQ(editor.OptionList->topLevelItem(0)->text(0), Q("ワイルドカード"));
  EXPECT_EQ(editor.OptionList->topLevelItem(0)->text(1), Q("無効"));
  EXPECT_EQ(editor.OptionList->topLevelItem(1)->text(1), QStringLiteral("mail.example.jp"));

  editor.PageControl1->setCurrentWidget(editor.TabSheet2);
  editor.OptionList->setCurrentItem(editor.OptionList->topLevelItem(0));
  // A double-click opens Cb_Option over the current row, holding that option's choices.
  editor.OptionListDblClick();
  EXPECT_TRUE(editor.Cb_Option->isVisible());
  ASSERT_EQ(editor.Cb_Option->count(), 2);
  EXPECT_EQ(editor.Cb_Option->itemText(1), Q("有効"));
  EXPECT_EQ(editor.Cb_Option->currentText(), Q("無効"));
  editor.Cb_Option->setCurrentIndex(1);
  // Switching the page commits the choice into the row and hides the value editor.
  editor.PageControl1->setCurrentWidget(editor.TabSheet1);
  EXPECT_FALSE(editor.Cb_Option->isVisible());
  EXPECT_EQ(editor.OptionList->topLevelItem(0)->text(1), Q("有効"));

  // Leaving the value editor for the list commits it too.
  QApplication::setActiveWindow(&editor);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
  editor.PageControl1->setCurrentWidget(editor.TabSheet2);
  editor.OptionList->setCurrentItem(editor.OptionList->topLevelItem(0));
  editor.OptionListDblClick();
  QWidget *focus = QApplication::focusWidget();
  ASSERT_TRUE(editor.Cb_Option->isVisible());
  ASSERT_TRUE(focus == editor.Cb_Option || focus == editor.Cb_Option->lineEdit())
      << (focus ? focus->metaObject()->className() : "none");
  editor.Cb_Option->setCurrentIndex(0);
  // Moving focus to the list also commits the value and hides the editor.
  editor.OptionList->setFocus(Qt::MouseFocusReason);
  EXPECT_FALSE(editor.Cb_Option->isVisible());
  EXPECT_EQ(editor.OptionList->topLevelItem(0)->text(1), Q("無効"));
  editor.OptionListDblClick();
  editor.Cb_Option->setCurrentIndex(1);
  editor.OptionList->setFocus(Qt::MouseFocusReason);

  // A value typed into the editor is committed by the save.
  editor.PageControl1->setCurrentWidget(editor.TabSheet2);
  editor.OptionList->setCurrentItem(editor.OptionList->topLevelItem(1));
  editor.OptionListDblClick();
  // The MX option has no choices, so the editor opens empty for typed text.
  EXPECT_EQ(editor.Cb_Option->count(), 0);
  editor.Cb_Option->setEditText(QStringLiteral("mx2.example.jp"));
  // A typed value still open in the editor is committed by the OK button itself.
  editor.Button1Click();
  ASSERT_EQ(editor.result(), 1);
  // Options come out in definition order, with the wildcard's stored value "1" rather than its
  // display name.
  EXPECT_EQ(editor.OptionText(), "&wildcard=\n1\n&mx=\nmx2.example.jp\n&ip=%IP%\n");
  // After the save, the row shows the stored value rather than the display name.
  EXPECT_EQ(editor.OptionList->topLevelItem(0)->text(1), QStringLiteral("1"));
}

TEST_F(EditorTest, ScheduleControlsFollowTheFrequency) {
  TForm2 editor;
  editor.SetDefaults();
  editor.show();
  QWidget *date = editor.DatePicker, *weekday = editor.ComboBox3, *day = editor.ComboBox4,
          *time = editor.TimePicker, *interval = editor.ComboBox5;
  // For each frequency index: the control shown in the upper slot, the one in the lower slot, and
  // the two label texts; nullptr means hidden. Index 6 shows none of them.
  struct Row {
    int frequency;
    QWidget *upper, *lower;
    const char *label6, *label7;
  } rows[] = {
      {0, date, time, "日付(&D)", "時刻(&T)"},         {1, nullptr, time, nullptr, "時刻(&T)"},
      {2, weekday, time, "曜日(&D)", "時刻(&T)"},      {3, day, time, "日付(&D)", "時刻(&T)"},
      {4, nullptr, interval, nullptr, "実行間隔(&T)"}, {5, nullptr, interval, nullptr, "変化が無い時(&T)"},
      {6, nullptr, nullptr, nullptr, nullptr}};
  for (const Row &r : rows) {
    editor.ComboBox1->setCurrentIndex(r.frequency);
    // Called directly, so the check does not depend on how the change signal is connected.
    editor.ComboBox1Change();
    for (QWidget *w : {date, weekday, day}) EXPECT_EQ(w->isVisible(), w == r.upper) << r.frequency;
    for (QWidget *w : {time, interval}) EXPECT_EQ(w->isVisible(), w == r.lower) << r.frequency;
    EXPECT_EQ(editor.Label6->isVisible(), r.label6 != nullptr) << r.frequency;
    if (r.label6) {
      EXPECT_EQ(editor.Label6->text(), Q(r.label6)) << r.frequency;
    }
    EXPECT_EQ(editor.Label7->isVisible(), r.label7 != nullptr) << r.frequency;
    if (r.label7) {
      EXPECT_EQ(editor.Label7->text(), Q(r.label7)) << r.frequency;
    }
  }
}

// Types each character as a key press carrying it, as an input method would.
void Type(QWidget *widget, const QString &text) {
  for (QChar c : text) {
    // Key code 0 with the character as text, unlike QTest::keyClicks, which maps characters to key
    // codes.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
  }
}

TEST_F(EditorTest, TextLimitsCountShiftJisBytes) {
  TForm2 editor;
  editor.SetDefaults();
  editor.show();
  // The limits count Shift-JIS bytes. 130 ASCII letters stop at 128. 70 double-byte characters
  // stop at 64, which is 128 / 2. é is dropped entirely. The IP box stops at 80 bytes and the
  // command box at 256.
  QTest::keyClicks(editor.Edit1, QString(130, QLatin1Char('a')));
  EXPECT_EQ(editor.Edit1->text().size(), 128);
  editor.Edit1->clear();
  Type(editor.Edit1, QString(70, QChar(0x5B57)));  // a double-byte character
  EXPECT_EQ(editor.Edit1->text().size(), 64);
  editor.Edit1->clear();
  Type(editor.Edit1, QString(QChar(0x00E9)) + QStringLiteral("ok"));  // no Shift-JIS form
  EXPECT_EQ(editor.Edit1->text(), QStringLiteral("ok"));
  QTest::keyClicks(editor.Eb_IP, QString(90, QLatin1Char('1')));
  EXPECT_EQ(editor.Eb_IP->text().size(), 80);
  QTest::keyClicks(editor.Edit2, QString(300, QLatin1Char('c')));
  EXPECT_EQ(editor.Edit2->text().size(), 256);
}

// A browsed path with blanks is quoted; one that Shift-JIS cannot hold is refused with a
// warning, and the command line stays as it was.
TEST_F(EditorTest, ABrowsedPathIsQuotedOrRefused) {
  struct Case {
    const char8_t *utf8;  // file names are UTF-8
    bool quoted, refused;
  } cases[] = {{u8"my prog", true, false},
               {u8"prog", false, false},
               {u8"caf\u00e9", false, true},
               {u8"m\u00fcller \u00df", true, true}};
  // Each name is created as a real file so the dialog can select it. The last case is refused
  // although it also has a blank, so refusal wins over quoting.
  for (const Case &c : cases) {
    const char *name = reinterpret_cast<const char *>(c.utf8);
    const QString path = QString::fromUtf8(dir_.file(name));
    WriteTestFile(dir_.file(name), "");
    TForm2 editor;
    editor.SetDefaults();
    editor.show();
    editor.Edit2->setText(QStringLiteral("/bin/before"));
    WhenDialogOpens<QFileDialog>([path](QFileDialog *dialog) {
      EXPECT_EQ(dialog->windowTitle(), FromSjis("参照"));
      dialog->selectFile(path);
      SaveScreenshot(dialog, "editor_browse");
      // accept is invoked as a slot so the modal exec that Button3 started returns.
      QMetaObject::invokeMethod(dialog, "accept");
    });
    TBoxRecorder boxes;
    editor.Button3->click();
    EXPECT_TRUE(editor.isVisible()) << name;
    if (c.refused) {
      EXPECT_EQ(editor.Edit2->text(), QStringLiteral("/bin/before")) << name;
      ASSERT_EQ(boxes.boxes.size(), 1u) << name;
      EXPECT_EQ(boxes.boxes[0].title, Q("警告")) << name;
      EXPECT_TRUE(boxes.boxes[0].text.startsWith(Q("使用できない文字が含まれています\n"))) << name;
      continue;
    }
    EXPECT_TRUE(boxes.boxes.empty()) << name;
    // Paths containing a blank are wrapped in double quotes, and other paths are taken as they
    // are.
    EXPECT_EQ(editor.Edit2->text(), c.quoted ? QLatin1Char('"') + path + QLatin1Char('"') : path) << name;
  }
}

// An existing file whose path is `length` bytes long; with a blank in its name when `blank`.
std::string FileOfLength(const TempDir &dir, size_t length, bool blank) {
  // The fill is length - folder.size() - 1 - lead.size() x's. The length must exceed the folder
  // path plus the slash and the lead, or the size_t subtraction wraps. When mkdir finds the folder
  // already there from an earlier case, nothing changes.
  const std::string folder = dir.file(std::string(120, 'd'));
  mkdir(folder.c_str(), 0755);
  const std::string lead = blank ? "a b" : "ab";
  const std::string path = folder + "/" + lead + std::string(length - folder.size() - 1 - lead.size(), 'x');
  WriteTestFile(path, "");
  return path;
}

// The command line holds 256 bytes: a browsed path longer than that (quotes counted) is
// refused with a warning, which fits the screen, and the event keeps its command line.
TEST_F(EditorTest, ABrowsedPathLongerThanTheCommandLineIsRefused) {
  struct Case {
    size_t length;  // of the path
    bool blank;     // quoted: two bytes more
    bool refused;
  } cases[] = {
      {256, false, false}, {257, false, true}, {254, true, false}, {255, true, true}, {329, false, true}};
  for (const Case &c : cases) {
    FreeEvents();
    EventList.push_back(new EVENT_DATA(FullRecord(1)));
    SaveEvents(EventsPath);
    const std::string path = FileOfLength(dir_, c.length, c.blank);
    TBoxRecorder boxes;
    WhenDialogOpens<TForm2>([&](TForm2 *editor) {
      // Registered inside the editor's script because the file dialog opens only when Button3 is
      // clicked in the running editor.
      WhenDialogOpens<QFileDialog>([&](QFileDialog *dialog) {
        dialog->selectFile(QString::fromStdString(path));
        QMetaObject::invokeMethod(dialog, "accept");
      });
      editor->Button3->click();
      editor->Button1->click();
    });
    // OK is still clicked after a refused browse, so the command returns true, but the stored
    // command line is the old one.
    ASSERT_TRUE(EditEventCommand(nullptr, 0, true, {})) << c.length;
    FreeEvents();
    LoadEvents(EventsPath);
    ASSERT_EQ(EventList.size(), 1u);
    const std::string stored(FieldText(EventList[0]->CommandLine));
    if (c.refused) {
      EXPECT_EQ(stored, "/bin/prog --flag") << c.length;
      ASSERT_EQ(boxes.boxes.size(), 1u) << c.length;
      EXPECT_EQ(boxes.boxes[0].title, Q("警告"));
      const std::string shown = c.blank ? '"' + path + '"' : path;
      // The path may break anywhere (zero-width spaces), so that the box fits the screen.
      EXPECT_EQ(QString(boxes.boxes[0].text).remove(QChar(0x200B)),
                Q("パスが長すぎるため使用できません\n") + QString::fromStdString(shown));
      // The box is checked to fit within half the available width of the primary screen.
      EXPECT_LE(boxes.boxes[0].size.width(),
                QGuiApplication::primaryScreen()->availableGeometry().width() / 2)
          << c.length;
    } else {
      EXPECT_EQ(stored, c.blank ? '"' + path + '"' : path) << c.length;
      // Both accepted cases fill the field exactly: 256 bytes, or 254 plus two quotes.
      EXPECT_EQ(stored.size(), 256u);
      EXPECT_TRUE(boxes.boxes.empty()) << c.length;
    }
  }
  // The picture of the box.
  const std::string path = FileOfLength(dir_, 329, false);
  TForm2 editor;
  editor.SetDefaults();
  editor.show();
  WhenDialogOpens<QFileDialog>([&](QFileDialog *dialog) {
    dialog->selectFile(QString::fromStdString(path));
    QMetaObject::invokeMethod(dialog, "accept");
  });
  bool shown = false;
  // Answered by this script rather than the recorder, so the real box can be pictured before it is
  // accepted.
  WhenDialogOpens<QMessageBox>([&](QMessageBox *box) {
    shown = true;
    SaveScreenshot(box, "editor_path_too_long");
    box->accept();
  });
  editor.Button3->click();
  EXPECT_TRUE(shown);
}

// The window speaks Japanese whatever LANG says: dates in the list, the editor's date field and
// its calendar, and the properties are Japanese under any locale.
TEST_F(EditorTest, DatesAreJapaneseUnderAnyLocale) {
  // C, US English and German: three different date formats that must not reach the window.
  const QLocale locales[] = {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                             QLocale(QLocale::German, QLocale::Germany)};
  EVENT_DATA e = FullRecord(1);
  e.Frequency = 0;
  e.Date = EncodeDate(2026, 12, 17);
  for (const QLocale &locale : locales) {
    QLocale::setDefault(locale);
    const std::string name = locale.name().toStdString();
    EXPECT_EQ(ScheduleText(e), QStringLiteral("2026/12/17")) << name;
    EXPECT_EQ(FormatPropertyTime(e.Date + EncodeTime(10, 5, 30)), "2026年12月17日、10:05:30") << name;
    TForm2 editor;
    editor.LoadEvent(e);
    editor.show();
    EXPECT_EQ(editor.DatePicker->text(), QStringLiteral("2026/12/17")) << name;
    QCalendarWidget *calendar = editor.DatePicker->calendarWidget();
    ASSERT_NE(calendar, nullptr);
    // These object names are Qt internals of QCalendarWidget. The ASSERTs make a renamed child
    // fail the test instead of crashing it.
    auto *month = calendar->findChild<QToolButton *>(QStringLiteral("qt_calendar_monthbutton"));
    ASSERT_NE(month, nullptr);
    EXPECT_EQ(month->text(), Q("12月")) << name;
    auto *days = calendar->findChild<QTableView *>(QStringLiteral("qt_calendar_calendarview"));
    ASSERT_NE(days, nullptr);
    QStringList header;  // the weekdays, from Sunday as in Japan
    // Row 0 of the calendar's model holds the weekday names; empty cells are skipped.
    for (int column = 0; column < days->model()->columnCount(); ++column)
      if (QString day = days->model()->data(days->model()->index(0, column)).toString(); !day.isEmpty())
        header << day;
    EXPECT_EQ(header.join(u' '), Q("日 月 火 水 木 金 土")) << name;
    if (locale == QLocale::c()) {
      // The browse dialog's file dates too (Qt would take LANG's locale for them).
      const std::string file = dir_.file("dated");
      WriteTestFile(file, "");
      const QDateTime modified(QDate(2026, 12, 17), QTime(10, 5));
      // Sets both the access and the modification time to the same fixed moment.
      const timeval times[2] = {{modified.toSecsSinceEpoch(), 0}, {modified.toSecsSinceEpoch(), 0}};
      ASSERT_EQ(utimes(file.c_str(), times), 0);
      // In the program's font, as the program shows it.
      const QFont font = QApplication::font();
      UseProgramFont();
      QString shown;
      int columnWidth = 0, textWidth = 0;
      WhenDialogOpens<QFileDialog>([&](QFileDialog *dialog) {
        dialog->setDirectory(QString::fromStdString(dir_.path()));
        auto *files = dialog->findChild<QFileSystemModel *>();
        auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        if (files && view) {
          // Column 3 of QFileSystemModel is the modification date. The index is mapped through the
          // dialog's proxy when it has one.
          QModelIndex index = files->index(QString::fromStdString(file), 3);
          if (QAbstractProxyModel *proxy = dialog->proxyModel()) index = proxy->mapFromSource(index);
          shown = index.data().toString();
          // The whole date and time fits its column.
          columnWidth = view->columnWidth(3);
          textWidth = view->sizeHintForIndex(index).width();
          // For the picture: the folder's files listed.
          EXPECT_TRUE(QTest::qWaitFor([view] { return view->model()->rowCount(view->rootIndex()) > 0; }));
          SaveScreenshot(dialog, "editor_browse_dates");
        }
        // Rejecting the dialog ends the modal browse, so the Button3 click returns.
        dialog->reject();
      });
      editor.Button3->click();
      QApplication::setFont(font);
      EXPECT_EQ(shown, QStringLiteral("2026/12/17 10:05"));
      EXPECT_GE(columnWidth, textWidth);
      EXPECT_GT(textWidth, 0);
      SaveScreenshot(&editor, "editor_date_lang_c");
      calendar->resize(calendar->sizeHint());
      SaveScreenshot(calendar, "editor_calendar_lang_c");
    }
  }
  // The fixture's C locale is restored so later tests start alike.
  QLocale::setDefault(QLocale::c());
}

TEST_F(EditorTest, ScreenshotsOfEveryPage) {
  Definition("opt", OptionsDefinition());
  TForm2 editor;
  EVENT_DATA e = FullRecord(0);
  SetField(e.Service, "opt");
  SetField(e.Options, "&mx=\nmail.example.jp\n&ip=%IP%\n");
  editor.LoadEvent(e);
  editor.show();
  SaveScreenshot(&editor, "editor_dns_general");
  editor.PageControl1->setCurrentWidget(editor.TabSheet2);
  SaveScreenshot(&editor, "editor_dns_details");
  editor.OptionList->setCurrentItem(editor.OptionList->topLevelItem(0));
  editor.OptionListDblClick();
  editor.Cb_Option->setCurrentIndex(1);
  SaveScreenshot(&editor, "editor_option_editor");
  // Commits the open value editor before the page changes.
  editor.Cb_OptionExit();
  editor.PageControl1->setCurrentWidget(editor.TabSheet4);
  SaveScreenshot(&editor, "editor_dns_dialup");
  // A program event of its own, so its page shows a command line.
  TForm2 program;
  // A kind 1 record, so the program page shows a command line; index 0 then shows the one-time
  // schedule with date and time.
  program.LoadEvent(FullRecord(1));
  program.show();
  SaveScreenshot(&program, "editor_program");
  program.ComboBox1->setCurrentIndex(0);
  program.ComboBox1Change();
  SaveScreenshot(&program, "editor_program_once");
}

}  // namespace

#include "editevent_test.moc"
