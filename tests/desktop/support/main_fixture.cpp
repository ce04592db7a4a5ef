/*
 * Prepares each main-window test. SetUp saves Settings, resets the engine's globals, pins the
 * clock, locale and beeps, and writes a fake adapter list and velk.ini into the temporary folder.
 * TearDown destroys the window before undoing those steps. Start creates TForm1 over that folder.
 * WriteEvents and SavedRecord write and read velk.dat as raw EVENT_DATA records placed back to
 * back.
 */
#include "tests/desktop/support/main_fixture.h"

#include <QLocale>
#include <QTreeWidget>
#include <cstdlib>
#include <cstring>

#include "desktop/msgbox.h"
#include "desktop/sjistext.h"
#include "engine/evdat.h"
#include "engine/fixedtext.h"
#include "platform/clock.h"
#include "tests/common/test_events.h"
#include "tests/engine/support/scheduler_reset.h"

const double kTestNow = EncodeDate(2027, 2, 1) + EncodeTime(12, 0, 0);

EVENT_DATA MakeEvent(const std::string &title, uint8_t kind, int32_t frequency, uint16_t id) {
  EVENT_DATA e = NewEvent(title, kind, frequency, id);
  e.Time = EncodeTime(9, 5, 0);
  e.IntervalIndex = 4;
  e.ShutdownMode = 255;
  // Dates count in days, so adding 1 puts the next run a full day after the pinned clock.
  e.NextTime = kTestNow + 1;  // tomorrow: nothing runs unless a test says so
  return e;
}

void MainWindowTest::SetUp() {
  savedSettings_ = Settings;
  Settings = TSettings{};
  FreeEvents();
  ResetSchedulerState();
  StartMinimized = false;
  SetClockForTesting([] { return kTestNow; });
  QLocale::setDefault(QLocale::c());  // a LANG=C session: the dates must be Japanese all the same
  SetBeepForTesting([this] { ++beeps_; });
  WriteTestFile(dir_.file("adapters"), "if 2 ethernet eth0\nip 2 192.0.2.4 255.255.255.0\n");
  // The adapter file's path reaches the program through this variable, and TearDown removes it.
  setenv("VELK_FAKE_ADAPTERS", dir_.file("adapters").c_str(), 1);
  WriteIni();
}

void MainWindowTest::TearDown() {
  // The window goes first, so it no longer exists when the events are freed and the globals
  // restored.
  form_.reset();
  FreeEvents();
  Settings = savedSettings_;
  StartMinimized = false;
  ResetSchedulerState();
  SetBeepForTesting({});
  SetClockForTesting({});
  unsetenv("VELK_FAKE_ADAPTERS");
}

void MainWindowTest::WriteIni(const std::string &optionLines, const std::string &otherSections) {
  WriteTestFile(dir_.file("velk.ini"),
                "[Option]\r\nCheckMode=1\r\nCheckNotPrivate=0\r\n" + optionLines + otherSections);
}

void MainWindowTest::WriteEvents(const std::vector<EVENT_DATA> &events) {
  std::string bytes;
  // Each record is copied byte for byte, with no header, which is the layout SavedRecord reads
  // back.
  for (const EVENT_DATA &e : events) bytes.append(reinterpret_cast<const char *>(&e), sizeof e);
  WriteTestFile(dir_.file("velk.dat"), bytes);
}

TForm1 &MainWindowTest::Start() {
  form_ = std::make_unique<TForm1>();
  EXPECT_TRUE(form_->FormCreate(dir_.path() + "/"));
  return *form_;
}

bool MainWindowTest::SavedRecord(int index, EVENT_DATA &out) const {
  const std::string data = ReadTestFile(dir_.file("velk.dat"));
  // For index 2 the file must hold at least 3 × sizeof(EVENT_DATA) bytes; a shorter file returns
  // false and leaves `out` untouched.
  if (data.size() < (index + 1) * sizeof(EVENT_DATA)) return false;
  std::memcpy(static_cast<void *>(&out), data.data() + index * sizeof(EVENT_DATA), sizeof(EVENT_DATA));
  return true;
}

std::string MainWindowTest::Row(int index, int column) const {
  QTreeWidgetItem *item = form_->ListView1->topLevelItem(index);
  std::string text;
  // A missing row, or text without a Shift-JIS form, yields an empty string.
  if (item) ToSjis(item->text(column), text);
  return text;
}
