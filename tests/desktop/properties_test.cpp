/*
 * Tests ShowEventProperties, the read-only properties dialog for one event record, which acts as a
 * log viewer when it gets no event. Open registers a WhenModalOpens callback before calling
 * ShowEventProperties. While the modal dialog is up, the callback reads every line edit, the tab
 * visibility, the service labels, the response and the log, and optionally saves screenshots. It
 * then clicks Button1 so the call returns and Open can hand back the Shown record. The fixture
 * builds an app folder with log and plug-in subfolders and a filled EVENT_DATA; each test writes
 * only the definition and logs it needs. After opening, tests compare the record and every file
 * with their state from before.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>

#include "desktop/PropDlg.h"
#include "desktop/sjistext.h"
#include "engine/global.h"
#include "engine/records.h"
#include "platform/clock.h"
#include "tests/common/test_util.h"
#include "tests/desktop/support/desktop_util.h"
#include "tests/desktop/support/dialog_script.h"

// Lets gtest print QString values as text in failure messages.
void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// What the dialog showed, read while it was open.
struct Shown {
  QString title, windowTitle;
  std::map<std::string, QString> fields;  // every read-only field by name
  bool eventTab = false, logTab = false, idVisible = false;
  // Same order as the labels array in Open.
  bool serviceLabels[3] = {};  // Label3, Label2, Label6
  QString currentPage, response, log;
  QPoint pos;
};

Shown Open(QWidget *mainWindow, const EVENT_DATA *event, const std::string &screenshot = "") {
  Shown shown;
  // The callback has to be set before ShowEventProperties, because the modal dialog blocks until
  // closed.
  WhenModalOpens([&](QWidget *dialog) {
    shown.windowTitle = dialog->windowTitle();
    shown.pos = dialog->pos();
    for (QLineEdit *field : dialog->findChildren<QLineEdit *>())
      shown.fields[field->objectName().toStdString()] = field->text();
    auto *pages = dialog->findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    shown.eventTab = pages->isTabVisible(0);
    shown.logTab = pages->isTabVisible(1);
    shown.currentPage = pages->tabText(pages->currentIndex());
    shown.idVisible = !dialog->findChild<QLineEdit *>(QStringLiteral("Eb_ID"))->isHidden();
    const char *labels[] = {"Label3", "Label2", "Label6"};
    for (int i = 0; i < 3; ++i)
      shown.serviceLabels[i] = !dialog->findChild<QLabel *>(QString::fromLatin1(labels[i]))->isHidden();
    shown.response = dialog->findChild<QPlainTextEdit *>(QStringLiteral("Response"))->toPlainText();
    shown.log = dialog->findChild<QPlainTextEdit *>(QStringLiteral("LogViewer"))->toPlainText();
    // With both tabs visible, a second picture is taken with the log tab in front.
    if (!screenshot.empty()) {
      SaveScreenshot(dialog, screenshot);
      if (shown.logTab && shown.eventTab) {
        pages->setCurrentIndex(1);
        SaveScreenshot(dialog, screenshot + "_log");
      }
    }
    // Closing is required; without it ShowEventProperties would not return.
    dialog->findChild<QPushButton *>(QStringLiteral("Button1"))->click();
  });
  ShowEventProperties(mainWindow, event);
  return shown;
}

// Every file under a folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::string &dir) {
  std::map<std::string, std::string> files;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[entry.path().string()] = ReadTestFile(entry.path().string());
  return files;
}

class PropertiesTest : public testing::Test {
 protected:
  void SetUp() override {
    SetAppDir(dir_.path());
    Settings = TSettings{};
    std::filesystem::create_directories(dir_.file("log"));
    std::filesystem::create_directories(dir_.file("plug-in"));
    // Zeroing the whole record leaves unset text fields empty and every byte defined for the
    // memcmp after opening.
    std::memset(&event_, 0, sizeof event_);
    event_.Version = 7;
    event_.ID = 3;
    event_.Enabled = 1;
    std::strcpy(event_.Title, "自宅ルータ <b>1</b>");
    std::strcpy(event_.Service, "loop");
    std::strcpy(event_.Host, "www");
    std::strcpy(event_.LastIP, "192.0.2.4");
    // Result 5 matches the "5" key in the definition's Messages section.
    event_.LastResult = 5;
    event_.LastTime = EncodeDate(2002, 5, 3) + EncodeTime(9, 5, 7);
    event_.NextTime = EncodeDate(2002, 5, 4) + EncodeTime(21, 30, 0);
    event_.Frequency = 4;
  }
  void TearDown() override { Settings = TSettings{}; }

  // The definition is named after event_.Service, "loop", inside plug-in.
  void WriteDefinition() {
    WriteTestFile(dir_.file("plug-in/loop.plg"),
                  std::string("[Velk]\r\nVersion=3.0\r\n[ServiceInfo]\r\nName=") + "ループ DNS" +
                      "\r\n[Messages]\r\n5=" + "更新しました" + "\r\n");
  }
  // The reply log's name comes from the record's ID 3, as id000003.log.
  void WriteReplyLog() { WriteTestFile(dir_.file("log/id000003.log"), "good 192.0.2.4\r\n<b>ok</b>\r\n"); }
  // The log ends with a byte that forms no character, shown as U+FFFD.
  void WriteEventsLog() {
    WriteTestFile(dir_.file("log/events.log"),
                  std::string("5/3 9:05 ") + "自宅ルータが実行されました。" + "\r\nbad \x81\r\n");
  }
  QString PluginPath() const { return QString::fromStdString(dir_.path() + "/plug-in/loop.plg"); }

  TempDir dir_;
  EVENT_DATA event_;
};

enum class Kind { None, Dns, Program, Unknown };

struct PropCase {
  const char *name;
  Kind kind;
  bool log, definition, eventsLog;
  // What shows:
  const char *page;  // current tab
  bool eventTab, logTab, serviceLabels, response;
  const char *service, *status;
  bool plugin;
};

void PrintTo(const PropCase &c, std::ostream *os) { *os << c.name; }

class PropertiesTable : public PropertiesTest, public testing::WithParamInterface<PropCase> {};

TEST_P(PropertiesTable, FieldsTabsAndLabels) {
  const PropCase &c = GetParam();
  Settings.Log = c.log;
  if (c.definition) WriteDefinition();
  if (c.eventsLog) WriteEventsLog();
  WriteReplyLog();
  // Program events have EventType 1; DNS records keep 0 from the zeroed record.
  if (c.kind == Kind::Program) {
    event_.EventType = 1;
    event_.LastResult = 100;
  }
  // Type 7 matches no known kind and shows "*".
  if (c.kind == Kind::Unknown) event_.EventType = 7;
  const EVENT_DATA before = event_;
  auto files = Snapshot(dir_.path());

  QWidget mainWindow;
  // The dialog is expected 10 pixels right of and below its main window, at (210,160).
  mainWindow.move(200, 150);
  // With no event, the dialog opens as the log viewer.
  Shown shown = Open(&mainWindow, c.kind == Kind::None ? nullptr : &event_);

  EXPECT_EQ(shown.windowTitle, FromSjis("プロパティ"));
  EXPECT_EQ(shown.pos, QPoint(210, 160));
  EXPECT_EQ(shown.currentPage, FromSjis(c.page));
  EXPECT_EQ(shown.eventTab, c.eventTab);
  EXPECT_EQ(shown.logTab, c.logTab);
  EXPECT_EQ(shown.idVisible, c.kind != Kind::None);
  for (bool visible : shown.serviceLabels) EXPECT_EQ(visible, c.serviceLabels);
  // The reply log's CR LF lines are shown with LF.
  EXPECT_EQ(shown.response, c.response ? FromSjis("good 192.0.2.4\n<b>ok</b>\n") : QString());
  // CR LF lines, and a byte that is no character shown as U+FFFD.
  EXPECT_EQ(shown.log, c.eventsLog ? FromSjis("5/3 9:05 自宅ルータが実行されました。\nbad ") + QChar(0xFFFD) +
                                         QLatin1Char('\n')
                                   : QString());
  EXPECT_EQ(shown.fields["Eb_Srv"], FromSjis(c.service));
  EXPECT_EQ(shown.fields["Eb_Stat"], FromSjis(c.status));
  EXPECT_EQ(shown.fields["Eb_Plugin"], c.plugin ? PluginPath() : QString());
  if (c.kind == Kind::None) {
    EXPECT_EQ(shown.fields["Eb_Title"], QString());
  } else {
    EXPECT_EQ(shown.fields["Eb_Title"], FromSjis("自宅ルータ <b>1</b>"));
    EXPECT_EQ(shown.fields["Eb_Type"], FromSjis(c.kind == Kind::Dns       ? "ＤＮＳ更新"
                                                : c.kind == Kind::Program ? "コマンド実行"
                                                                          : "*"));
    EXPECT_EQ(shown.fields["Eb_Last"], FromSjis("2002年5月3日、9:05:07"));
    EXPECT_EQ(shown.fields["Eb_Next"], FromSjis("2002年5月4日、21:30:00"));
    EXPECT_EQ(shown.fields["Eb_ID"], FromSjis("- ID000003 -"));
    EXPECT_EQ(shown.fields["Eb_LastIP"], c.kind == Kind::Dns ? FromSjis("192.0.2.4") : QString());
  }

  // The dialog only reads.
  EXPECT_EQ(std::memcmp(&before, &event_, sizeof event_), 0);
  EXPECT_EQ(Snapshot(dir_.path()), files);
}

// Each case's name is used as the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, PropertiesTable,
    testing::Values(PropCase{"DnsEverything", Kind::Dns, true, true, true, "イベント", true, true, true, true,
                             "ループ DNS", "更新しました", true},
                    PropCase{"DnsLogOffNoEventsLog", Kind::Dns, false, true, false, "イベント", true, false,
                             true, false, "ループ DNS", "更新しました", true},
                    PropCase{"DnsDefinitionMissing", Kind::Dns, true, false, true, "イベント", true, true,
                             true, true, "loop", "", true},
                    PropCase{"Program", Kind::Program, true, true, true, "イベント", true, true, false, false,
                             "", "コマンドは正常に実行されました", false},
                    PropCase{"UnknownKindNoEventsLog", Kind::Unknown, true, true, false, "イベント", true,
                             false, false, false, "", "Error: Velk.レスポンスを認識出来ませんでした", false},
                    PropCase{"LogViewer", Kind::None, true, true, true, "ログ", false, true, true, false, "",
                             "", false},
                    PropCase{"LogViewerNoEventsLog", Kind::None, true, true, false, "ログ", false, true, true,
                             false, "", "", false}),
    [](const testing::TestParamInfo<PropCase> &param) { return std::string(param.param.name); });

// Result -1 and time 0 show as never run; an empty last IP shows as unrecognized.
TEST_F(PropertiesTest, NeverRunEvent) {
  WriteDefinition();
  event_.LastResult = -1;
  event_.LastTime = 0;
  event_.LastIP[0] = 0;
  Shown shown = Open(nullptr, &event_);
  EXPECT_EQ(shown.fields["Eb_Last"], FromSjis("なし"));
  EXPECT_EQ(shown.fields["Eb_Next"], FromSjis("2002年5月4日、21:30:00"));
  EXPECT_EQ(shown.fields["Eb_LastIP"], FromSjis("? ( 認識出来ません )"));
  EXPECT_EQ(shown.fields["Eb_Stat"], FromSjis("Error: Velk.レスポンスを認識出来ませんでした"));

  // A next time of 0 shows the same "none" text as the last time does.
  event_.NextTime = 0;
  EXPECT_EQ(Open(nullptr, &event_).fields["Eb_Next"], FromSjis("なし"));
}

TEST_F(PropertiesTest, ServiceThatIsNoPlainNameReadsNoFileOutsidePlugins) {
  // A definition one folder up must not be read through the record's service name.
  WriteTestFile(dir_.file("evil.plg"), "[Velk]\r\nVersion=3.0\r\n[ServiceInfo]\r\nName=outside\r\n");
  // Read as a path, this name would reach evil.plg in the app folder.
  std::strcpy(event_.Service, "../evil");
  Shown shown = Open(nullptr, &event_);
  EXPECT_EQ(shown.fields["Eb_Srv"], FromSjis("../evil"));
  EXPECT_EQ(shown.fields["Eb_Plugin"], QString());
  // No definition is read, so the status is empty.
  EXPECT_EQ(shown.fields["Eb_Stat"], QString());
}

// A definition that exists but cannot be read (EIO, whoever reads it) counts as one that
// cannot be loaded: the dialog shows the service's name and file and an empty status.
TEST_F(PropertiesTest, UnreadableDefinitionShowsTheFileAndAnEmptyStatus) {
  // The symlink makes the definition path exist while reading it fails.
  ASSERT_EQ(symlink("/proc/self/mem", dir_.file("plug-in/loop.plg").c_str()), 0);
  TBoxRecorder boxes;
  Shown shown = Open(nullptr, &event_);
  // The failure is silent: no box is shown.
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(shown.windowTitle, FromSjis("プロパティ"));
  EXPECT_EQ(shown.fields["Eb_Srv"], QStringLiteral("loop"));
  EXPECT_EQ(shown.fields["Eb_Plugin"], PluginPath());
  EXPECT_EQ(shown.fields["Eb_Stat"], QString());
  EXPECT_EQ(shown.fields["Eb_Title"], FromSjis("自宅ルータ <b>1</b>"));
}

// With no terminator, each shown text has exactly as many characters as its array holds, so
// reading stops at the array's end.
TEST_F(PropertiesTest, DamagedRecordWithoutTerminators) {
  std::memset(event_.Title, 'T', sizeof event_.Title);
  std::memset(event_.Service, 's', sizeof event_.Service);
  std::memset(event_.LastIP, '9', sizeof event_.LastIP);
  // Type 200 is unknown and shows "*".
  event_.EventType = 200;
  Shown shown = Open(nullptr, &event_);
  EXPECT_EQ(shown.fields["Eb_Title"], QString(257, QLatin1Char('T')));
  EXPECT_EQ(shown.fields["Eb_Type"], FromSjis("*"));

  // Back to DNS type, since the service and last IP fields are filled in for DNS records.
  event_.EventType = 0;
  shown = Open(nullptr, &event_);
  EXPECT_EQ(shown.fields["Eb_Srv"], QString(129, QLatin1Char('s')));
  EXPECT_EQ(shown.fields["Eb_LastIP"], QString(81, QLatin1Char('9')));
}

TEST_F(PropertiesTest, UnreadableLogsCountAsMissing) {
  // Folders in place of the logs: they exist but cannot be read as files (also not by root).
  Settings.Log = true;
  std::filesystem::create_directories(dir_.file("log/events.log"));
  std::filesystem::create_directories(dir_.file("log/id000003.log"));
  Shown shown = Open(nullptr, &event_);
  EXPECT_EQ(shown.response, QString());
  EXPECT_EQ(shown.log, QString());
  EXPECT_FALSE(shown.logTab);
}

// The 999 milliseconds are dropped, not rounded, so 23:59:59 stays.
TEST(PropertyTime, Format) {
  struct {
    TDateTime t;
    const char *text;
  } cases[] = {
      {EncodeDate(2002, 5, 3) + EncodeTime(9, 5, 7), "2002年5月3日、9:05:07"},
      {EncodeDate(2026, 12, 17), "2026年12月17日、0:00:00"},
      {EncodeDate(1999, 1, 31) + EncodeTime(23, 59, 59, 999), "1999年1月31日、23:59:59"},
  };
  for (const auto &c : cases) EXPECT_EQ(FormatPropertyTime(c.t), c.text);
}

// Pictures of both pages and of the log viewer, for a person to look at.
TEST_F(PropertiesTest, Screenshots) {
  Settings.Log = true;
  WriteDefinition();
  WriteReplyLog();
  std::string log;
  // Forty lines make the viewer scroll; the day runs 1 to 28.
  for (int i = 0; i < 40; ++i)
    log += std::string("5/") + std::to_string(i % 28 + 1) + " 9:05 " + "自宅ルータが実行されました。\r\n";
  WriteTestFile(dir_.file("log/events.log"), log);
  std::strcpy(event_.Title, "自宅ルータの更新");
  // One picture set with the event's pages and one of the log viewer alone.
  Open(nullptr, &event_, "properties");
  Open(nullptr, nullptr, "log_viewer");
}

}  // namespace
