// A main window over a temporary program folder, with the engine's globals reset around each
// test, a pinned clock and locale, fake adapters (no test ever looks at the real network) and
// counted beeps.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/MainWindow.h"
#include "engine/global.h"
#include "engine/records.h"
#include "tests/common/test_util.h"

// 2027-02-01 12:00 (a Monday), local time.
extern const double kTestNow;
constexpr double kMinute = 1.0 / 1440;

// A record as the editor would store it.
EVENT_DATA MakeEvent(const std::string &title, uint8_t kind, int32_t frequency, uint16_t id);

class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string File(const std::string &name) const { return dir_.file(name); }
  // velk.ini with the fake adapter's detection; `extra` lines go into [Option].
  void WriteIni(const std::string &optionLines = "", const std::string &otherSections = "");
  void WriteEvents(const std::vector<EVENT_DATA> &events);
  // Creates the window and runs its start-up; expects it to succeed.
  TForm1 &Start();
  // The window without its start-up checks (for the load errors).
  std::unique_ptr<TForm1> &Form() { return form_; }
  // Record `index` of velk.dat.
  bool SavedRecord(int index, EVENT_DATA &out) const;
  std::string Row(int index, int column) const;

  TempDir dir_;
  std::unique_ptr<TForm1> form_;
  int beeps_ = 0;

 private:
  TSettings savedSettings_;
};
