/*
 * Tests how engine/evdat reads and writes the event list. LoadEvents fills the global EventList
 * from fixed-size EVENT_DATA records, while SaveEvents and SaveEvent write records back. Older
 * 2020-byte records are converted and the file is rewritten in the current layout. The Events
 * fixture pins the clock to a fixed noon so next-run times can be predicted, and it frees the list
 * and restores the clock after each test. Record and FileOf build current file images, OldRecord
 * writes the legacy layout at fixed byte offsets, and FileSizeLimit makes writes fail so tests can
 * check that a failed save leaves the old file whole.
 */
#include "engine/evdat.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "tests/common/test_util.h"

namespace {

// Packed fields are copied before gtest binds references to them.
template <typename T>
T Val(T v) {
  return v;
}

constexpr size_t kRec = sizeof(EVENT_DATA);
// Size of the legacy layout read for versions 3 to 5.
constexpr size_t kOldRec = 2020;

// A function, not a global: the clock's date arithmetic is not ready during static initialisation.
TDateTime TestNow() { return EncodeDate(2026, 3, 10) + EncodeTime(12, 0, 0); }

EVENT_DATA Record(uint16_t id, const char *title, int frequency = 4, double nextTime = 0) {
  // Value-initialised so unset fields and bytes are zero, which lets raw-byte comparisons of whole
  // records succeed.
  EVENT_DATA e{};
  e.Version = 7;
  e.ShowCmd = 5;
  e.ID = id;
  e.Enabled = 1;
  SetField(e.Title, title);
  e.LastResult = -1;
  e.EventType = 1;
  e.Frequency = frequency;
  e.IntervalIndex = 4;
  e.NextTime = nextTime;
  return e;
}

// The raw memory of a record; the tests compare it with file contents, so the file holds records
// exactly as they lie in memory.
std::string Bytes(const EVENT_DATA &e) { return std::string(reinterpret_cast<const char *>(&e), kRec); }

std::string FileOf(const std::vector<EVENT_DATA> &records, uint8_t version = 7) {
  std::string s;
  // Taken by copy so the version can be stamped without changing the caller's records.
  for (EVENT_DATA e : records) {
    e.Version = version;
    s += Bytes(e);
  }
  return s;
}

// Records that are far in the future keep their NextTime through a load.
std::vector<EVENT_DATA> Future(int n, const char *prefix = "ev") {
  std::vector<EVENT_DATA> v;
  // Record i is due 1 + i days after the test clock, so every NextTime is distinct and in the
  // future and the loader leaves it alone.
  for (int i = 0; i < n; ++i)
    v.push_back(Record(static_cast<uint16_t>(i), (std::string(prefix) + std::to_string(i)).c_str(), 4,
                       TestNow() + 1 + i));
  return v;
}

template <typename T>
void Put(std::string &rec, size_t offset, T v) {
  // memcpy allows an unaligned offset and writes the value in host byte order.
  std::memcpy(rec.data() + offset, &v, sizeof v);
}
void PutText(std::string &rec, size_t offset, std::string_view s) {
  // No terminator is written; the zero-filled record supplies the NUL unless the text fills its
  // whole field.
  std::memcpy(rec.data() + offset, s.data(), s.size());
}

// One record of the 2020-byte layout.
std::string OldRecord(uint8_t version, const char *title) {
  std::string r(kOldRec, '\0');
  r[0] = static_cast<char>(version);
  PutText(r, 1, title);
  PutText(r, 258, "cmd");
  PutText(r, 520, "opt");
  PutText(r, 777, "svc");
  PutText(r, 906, "user");
  PutText(r, 1035, "pass");
  PutText(r, 1164, "host");
  PutText(r, 1293, "example.jp");
  // These come out as LastResult 0 and LastTime two days before the test clock.
  Put<int32_t>(r, 1456, 0);
  Put<double>(r, 1460, TestNow() - 2);
  Put<double>(r, 1468, TestNow() + 100);  // recomputed on conversion
  Put<int32_t>(r, 1476, 1);               // daily
  Put<double>(r, 1480, 0);
  // Daily at 13:00 with the clock at noon, so conversion sets NextTime to 13:00 today.
  Put<double>(r, 1488, EncodeTime(13, 0, 0));
  // These eight bytes become Weekday 2, MonthDayIndex 1, Reserved1 9, Enabled 1, EventType 0,
  // IntervalIndex 3, ShutdownMode 1 and DialMode 2.
  r[1496] = 2;
  r[1497] = 1;
  r[1498] = 9;
  r[1499] = 1;
  r[1500] = 0;
  r[1501] = 3;
  r[1502] = 1;
  r[1503] = 2;
  return r;
}

class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClockForTesting([] { return TestNow(); });
    path = dir.file("velk.dat");
  }
  void TearDown() override {
    // EventList is global, so it must be emptied between tests; the real clock is restored for any
    // code that runs afterwards.
    FreeEvents();
    SetClockForTesting(nullptr);
  }
  void Fill(const std::vector<EVENT_DATA> &records) {
    // Puts heap copies straight into the list, bypassing LoadEvents, so tests can give the loader
    // a list to overwrite or append to.
    for (const EVENT_DATA &r : records) EventList.push_back(new EVENT_DATA(r));
  }
  std::vector<std::string> Titles() const {
    std::vector<std::string> t;
    for (const EVENT_DATA *e : EventList) t.emplace_back(FieldText(e->Title));
    return t;
  }
  TempDir dir;
  std::string path;
};

TEST_F(Events, CurrentFileLoadsInOrderWithRunNowCleared) {
  std::vector<EVENT_DATA> recs = Future(3);
  // Set in the file; the loader must clear it.
  recs[1].RunNowFlag = 1;
  std::string file = FileOf(recs);
  WriteTestFile(path, file);
  LoadEvents(path);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"ev0", "ev1", "ev2"}));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(EventList[i]->RunNowFlag, 0);
    EXPECT_EQ(Val(EventList[i]->NextTime), TestNow() + 1 + static_cast<double>(i));
  }
  EXPECT_EQ(ReadTestFile(path), file);  // a current file is not rewritten
}

// The service reloads into the list it holds: records are overwritten where they lie.
TEST_F(Events, ReloadKeepsAddresses) {
  struct Case {
    int inList, inFile;
  } cases[] = {{5, 3}, {3, 5}, {3, 3}, {0, 2}};
  for (const Case &c : cases) {
    FreeEvents();
    Fill(Future(c.inList, "old"));
    std::vector<EVENT_DATA *> before = EventList;
    WriteTestFile(path, FileOf(Future(c.inFile, "new")));
    LoadEvents(path);
    ASSERT_EQ(EventList.size(), static_cast<size_t>(c.inFile)) << c.inList << " into " << c.inFile;
    for (int i = 0; i < c.inFile; ++i) {
      EXPECT_EQ(FieldText(EventList[i]->Title), "new" + std::to_string(i));
      if (i < c.inList) {
        // Records that already existed keep their pointers; the list grows or shrinks to match the
        // file.
        EXPECT_EQ(EventList[i], before[i]) << "record " << i << " moved";
      }
    }
  }
}

TEST_F(Events, TrailingPartialRecordIgnored) {
  // 100 bytes are less than one record, so only three whole records count, and the five held
  // entries shrink to three.
  WriteTestFile(path, FileOf(Future(3)) + std::string(100, 'x'));
  Fill(Future(5));
  LoadEvents(path);
  EXPECT_EQ(EventList.size(), 3u);
}

TEST_F(Events, EmptyFileHoldsNoRecords) {
  WriteTestFile(path, "");
  Fill(Future(2));
  LoadEvents(path);
  // An empty file is a valid list of zero records, not an unknown format, and it is neither
  // removed nor rewritten.
  EXPECT_TRUE(EventList.empty());
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(ReadTestFile(path), "");
}

TEST_F(Events, UnknownFormatLoadsNothingAndKeepsFile) {
  // Versions the loader does not accept, including 0, leave the list and the file untouched.
  for (uint8_t version : {1, 8, 9, 0}) {
    std::string file = FileOf(Future(2), version);
    WriteTestFile(path, file);
    FreeEvents();
    Fill(Future(1, "kept"));
    LoadEvents(path);
    EXPECT_EQ(Titles(), std::vector<std::string>{"kept0"}) << int(version);
    EXPECT_EQ(ReadTestFile(path), file);
  }
}

TEST_F(Events, MissingFileLoadsNothing) {
  Fill(Future(1));
  LoadEvents(path);
  // The list is kept and no file is created.
  EXPECT_EQ(EventList.size(), 1u);
  EXPECT_FALSE(FileExists(path));
}

TEST_F(Events, DueRecordsGetTheirNextRun) {
  EVENT_DATA once = Record(0, "once", 0, 0);
  once.Date = EncodeDate(2026, 3, 1);
  // Stored NextTime is yesterday and the test clock is noon, so 13:00 today is still ahead.
  EVENT_DATA daily = Record(1, "daily", 1, TestNow() - 1);  // yesterday
  daily.Time = EncodeTime(13, 0, 0);
  EVENT_DATA dailyPast = Record(2, "daily", 1, TestNow() - 1);
  // 11:00 has already passed today, so the next run moves to tomorrow.
  dailyPast.Time = EncodeTime(11, 0, 0);
  // NaN and infinity count as due and get 13:00 today, like the daily record.
  EVENT_DATA nan = Record(3, "nan", 1, std::numeric_limits<double>::quiet_NaN());
  nan.Time = EncodeTime(13, 0, 0);
  EVENT_DATA inf = Record(4, "inf", 1, std::numeric_limits<double>::infinity());
  inf.Time = EncodeTime(13, 0, 0);
  // Frequency 77 and IntervalIndex 200 are unknown, so NextTime is set to 0.
  EVENT_DATA badFrequency = Record(5, "bad", 77, TestNow() - 3);
  EVENT_DATA badInterval = Record(6, "bad", 4, TestNow() - 3);
  badInterval.IntervalIndex = 200;
  WriteTestFile(path, FileOf({once, daily, dailyPast, nan, inf, badFrequency, badInterval}));
  LoadEvents(path);
  ASSERT_EQ(EventList.size(), 7u);
  TDateTime today = EncodeDate(2026, 3, 10);
  EXPECT_EQ(Val(EventList[0]->NextTime), 0);
  EXPECT_EQ(Val(EventList[1]->NextTime), today + EncodeTime(13, 0, 0));
  EXPECT_EQ(Val(EventList[2]->NextTime), today + 1 + EncodeTime(11, 0, 0));
  EXPECT_EQ(Val(EventList[3]->NextTime), today + EncodeTime(13, 0, 0));
  EXPECT_EQ(Val(EventList[4]->NextTime), today + EncodeTime(13, 0, 0));
  EXPECT_EQ(Val(EventList[5]->NextTime), 0);
  EXPECT_EQ(Val(EventList[6]->NextTime), 0);
}

TEST_F(Events, Version6IsUpgradedAndRewritten) {
  std::vector<EVENT_DATA> recs = Future(3);
  recs[0].Frequency = 5;
  recs[0].IntervalIndex = 2;
  recs[2].Frequency = 5;
  recs[2].IntervalIndex = 15;
  WriteTestFile(path, FileOf(recs, 6));
  LoadEvents(path);
  ASSERT_EQ(EventList.size(), 3u);
  // Under version 6, Frequency 5 records map IntervalIndex 2 and 15 to 12, while the Frequency 4
  // record keeps 4.
  EXPECT_EQ(EventList[0]->IntervalIndex, 12);
  EXPECT_EQ(EventList[1]->IntervalIndex, 4);
  EXPECT_EQ(EventList[2]->IntervalIndex, 12);
  std::string file = ReadTestFile(path);
  // The file is rewritten at the current size, each record stamped 7 and matching memory.
  ASSERT_EQ(file.size(), 3 * kRec);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(file[i * kRec], 7);
    EXPECT_EQ(file.substr(i * kRec, kRec), Bytes(*EventList[i]));
  }
}

TEST_F(Events, Version3IsConverted) {
  std::string r0 = OldRecord(3, "first");
  // Here the 16-character fields fill FixedIP and LastIP, so "stale" at 1504 is ignored.
  PutText(r0, 1422, "192.0.2.1");
  PutText(r0, 1438, "192.0.2.2");
  PutText(r0, 1504, "stale");
  PutText(r0, 1666, "\x07");  // an ID field version 3 does not have
  PutText(r0, 1669, "dialuser");
  std::string r1 = OldRecord(3, "second");
  PutText(r1, 1504, "198.51.100.1");  // kept when the 16-character field is empty
  // 50 trailing bytes are less than a legacy record and are ignored.
  WriteTestFile(path, r0 + r1 + std::string(50, 'z'));
  LoadEvents(path);
  ASSERT_EQ(EventList.size(), 2u);
  const EVENT_DATA &a = *EventList[0];
  const EVENT_DATA &b = *EventList[1];
  EXPECT_EQ(a.Version, 7);
  EXPECT_EQ(Val(a.ShowCmd), 2146);
  // Version 3 has no ID, so IDs follow the record's position.
  EXPECT_EQ(Val(a.ID), 0);
  EXPECT_EQ(Val(b.ID), 1);
  EXPECT_EQ(FieldText(a.Title), "first");
  EXPECT_EQ(FieldText(a.CommandLine), "cmd");
  EXPECT_EQ(FieldText(a.Options), "opt");
  EXPECT_EQ(FieldText(a.Service), "svc");
  EXPECT_EQ(FieldText(a.User), "user");
  EXPECT_EQ(FieldText(a.Password), "pass");
  EXPECT_EQ(FieldText(a.Host), "host");
  EXPECT_EQ(FieldText(a.Domain), "example.jp");
  EXPECT_EQ(FieldText(a.FixedIP), "192.0.2.1");
  EXPECT_EQ(FieldText(a.LastIP), "192.0.2.2");
  EXPECT_EQ(FieldText(b.FixedIP), "198.51.100.1");
  EXPECT_EQ(FieldText(a.DialUser), "");
  EXPECT_EQ(Val(a.LastResult), 0);
  EXPECT_EQ(Val(a.LastTime), TestNow() - 2);
  EXPECT_EQ(Val(a.Frequency), 1);
  // The stored NextTime is replaced: daily at 13:00 with the clock at noon gives 13:00 today.
  EXPECT_EQ(Val(a.NextTime), EncodeDate(2026, 3, 10) + EncodeTime(13, 0, 0));
  EXPECT_EQ(a.Weekday, 2);
  EXPECT_EQ(a.MonthDayIndex, 1);
  EXPECT_EQ(a.Reserved1, 9);
  EXPECT_EQ(a.Enabled, 1);
  EXPECT_EQ(a.EventType, 0);
  EXPECT_EQ(a.IntervalIndex, 3);
  EXPECT_EQ(a.ShutdownMode, 1);
  EXPECT_EQ(a.DialMode, 2);
  EXPECT_EQ(a.RunNowFlag, 0);
  EXPECT_EQ(a.RetryCount, 0);
  std::string file = ReadTestFile(path);
  ASSERT_EQ(file.size(), 2 * kRec);
  EXPECT_EQ(file.substr(0, kRec), Bytes(a));
  EXPECT_EQ(file.substr(kRec), Bytes(b));
}

TEST_F(Events, Version5KeepsIdsAndDialUp) {
  std::string r = OldRecord(5, "five");
  PutText(r, 1422, "10.0.0.1");  // the 16-character fields count only up to version 3
  PutText(r, 1504, "192.0.2.5");
  PutText(r, 1585, "192.0.2.6");
  Put<uint16_t>(r, 1666, 42);
  r[1668] = 1;
  PutText(r, 1669, "dialuser");
  PutText(r, 1750, "dialpass");
  std::string r4 = r;
  r4[0] = 4;
  // Versions 4 and 5 both take the ID from 1666 and the addresses from 1504 and 1585; only version
  // 5 carries the dial-up user and password.
  for (auto [version, bytes] : {std::pair{5, r}, std::pair{4, r4}}) {
    FreeEvents();
    WriteTestFile(path, bytes);
    LoadEvents(path);
    ASSERT_EQ(EventList.size(), 1u);
    const EVENT_DATA &e = *EventList[0];
    EXPECT_EQ(Val(e.ID), 42);
    EXPECT_EQ(FieldText(e.FixedIP), "192.0.2.5");
    EXPECT_EQ(FieldText(e.LastIP), "192.0.2.6");
    EXPECT_EQ(e.RunNowFlag, 0);
    EXPECT_EQ(FieldText(e.DialUser), version == 5 ? "dialuser" : "");
    EXPECT_EQ(FieldText(e.DialPassword), version == 5 ? "dialpass" : "");
  }
}

TEST_F(Events, OldTextWithoutNulStaysInItsField) {
  std::string r = OldRecord(5, "");
  // 257 characters reach byte 257 and leave no NUL before the command line at 258.
  PutText(r, 1, std::string(257, 'T'));
  PutText(r, 1504, std::string(81, '9'));
  WriteTestFile(path, r);
  LoadEvents(path);
  ASSERT_EQ(EventList.size(), 1u);
  // The converted title keeps 256 characters and the fields after it stay intact.
  EXPECT_EQ(FieldText(EventList[0]->Title), std::string(256, 'T'));
  EXPECT_EQ(FieldText(EventList[0]->FixedIP), std::string(80, '9'));
  EXPECT_EQ(FieldText(EventList[0]->CommandLine), "cmd");
}

TEST_F(Events, ConversionAppendsToTheList) {
  Fill(Future(2, "held"));
  WriteTestFile(path, OldRecord(5, "converted"));
  LoadEvents(path);
  // Legacy conversion appends to the list in memory instead of replacing it, and the rewritten
  // file holds all three.
  EXPECT_EQ(Titles(), (std::vector<std::string>{"held0", "held1", "converted"}));
  EXPECT_EQ(ReadTestFile(path).size(), 3 * kRec);
}

TEST_F(Events, SaveEventsWritesVersion7Privately) {
  std::vector<EVENT_DATA> recs = Future(2);
  recs[0].Version = 3;
  Fill(recs);
  SaveEvents(path);
  // The version is stamped in memory too, so later byte comparisons with FileOf hold.
  EXPECT_EQ(EventList[0]->Version, 7);
  EXPECT_EQ(ReadTestFile(path), FileOf(recs));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Writes beyond a small file-size limit fail; the file written before must stay whole.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
    // test.
    old_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit l = saved_;
    l.rlim_cur = bytes;
    // Only the soft limit changes; the destructor restores both the limit and the handler.
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_;
};

TEST_F(Events, FailedSaveLeavesOldFileWhole) {
  std::string file = FileOf(Future(1));
  WriteTestFile(path, file);
  Fill(Future(3));
  {
    // kRec + 10 bytes: three records do not fit, and neither does the record at offset 2 × kRec.
    FileSizeLimit limit(kRec + 10);
    EXPECT_THROW(SaveEvents(path), EFileError);
    EXPECT_THROW(SaveEvent(path, 2, *EventList[2]), EFileError);
  }
  EXPECT_EQ(ReadTestFile(path), file);
  // A missing directory also ends in EFileError.
  EXPECT_THROW(SaveEvents(dir.file("no/such/velk.dat")), EFileError);
}

TEST_F(Events, SaveEventWritesOneRecord) {
  std::vector<EVENT_DATA> recs = Future(3);
  WriteTestFile(path, FileOf(recs));
  EVENT_DATA changed = recs[1];
  SetField(changed.Title, "changed");
  changed.Version = 2;
  // Overwrites only the record at 1 × kRec and stamps version 7 on the caller's copy.
  SaveEvent(path, 1, changed);
  EXPECT_EQ(changed.Version, 7);
  std::vector<EVENT_DATA> expected = recs;
  expected[1] = changed;
  EXPECT_EQ(ReadTestFile(path), FileOf(expected));
  EVENT_DATA added = Record(9, "added");
  // An index equal to the record count appends.
  SaveEvent(path, 3, added);
  expected.push_back(added);
  EXPECT_EQ(ReadTestFile(path), FileOf(expected));
}

TEST_F(Events, SaveEventCreatesMissingFile) {
  EVENT_DATA e = Record(0, "first");
  SaveEvent(path, 0, e);
  EXPECT_EQ(ReadTestFile(path), FileOf({e}));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Events, AFileLargerThanAnyListIsRefusedAndTheListKept) {
  Fill(Future(2));
  SaveEvents(path);
  // 257 records: more than the 256 IDs allow. Sparse, so it costs no disk.
  ASSERT_EQ(truncate(path.c_str(), 257 * sizeof(EVENT_DATA)), 0);
  const std::vector<std::string> before = Titles();
  try {
    LoadEvents(path);
    FAIL() << "loaded";
  } catch (const EFileError &e) {
    // EFBIG tells the caller the file is too large, not unreadable.
    EXPECT_EQ(e.error(), EFBIG);
  }
  EXPECT_EQ(Titles(), before);
  // SaveEvent refuses the oversized file as well.
  EXPECT_THROW(SaveEvent(path, 0, *EventList[0]), EFileError);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), 257 * sizeof(EVENT_DATA));  // not read, not rewritten
  // 256 records are a list the program can make.
  ASSERT_EQ(truncate(path.c_str(), 256 * sizeof(EVENT_DATA)), 0);
  // 256 records are accepted, so the limit lies exactly between 256 and 257.
  EXPECT_NO_THROW(SaveEvent(path, 1, *EventList[1]));
}

TEST_F(Events, FreeEventId) {
  EXPECT_EQ(GetFreeEventID(), 0);
  Fill({Record(0, "a"), Record(3, "b"), Record(1, "c")});
  // The lowest unused ID: with 0, 1 and 3 taken it is 2.
  EXPECT_EQ(GetFreeEventID(), 2);
  FreeEvents();
  for (int i = 255; i >= 0; --i) EventList.push_back(new EVENT_DATA(Record(static_cast<uint16_t>(i), "x")));
  // With every ID from 0 to 255 taken the result is 256.
  EXPECT_EQ(GetFreeEventID(), 256);
  EventList[7]->ID = 300;
  // Entry 7 held ID 255 − 7 = 248; changing it to 300 frees 248.
  EXPECT_EQ(GetFreeEventID(), 248);
}

TEST_F(Events, ProgramEndSavesOnlyAListWithRecords) {
  SetAppDir(dir.path());
  std::string file = FileOf(Future(2));
  WriteTestFile(EventsPath, file);
  SaveAndFreeEvents();
  // An empty list leaves the existing file as it was.
  EXPECT_EQ(ReadTestFile(EventsPath), file);
  Fill(Future(1, "end"));
  SaveAndFreeEvents();
  // With records the list is written to EventsPath and then freed.
  EXPECT_TRUE(EventList.empty());
  EXPECT_EQ(ReadTestFile(EventsPath), FileOf(Future(1, "end")));
}

// Deleting the last event writes an empty file; the next load must not bring it back.
TEST_F(Events, DeletedLastEventStaysDeleted) {
  Fill(Future(1));
  SaveEvents(path);
  FreeEvents();
  SaveEvents(path);
  // SaveEvents, unlike SaveAndFreeEvents, writes an empty list as an empty file.
  EXPECT_EQ(ReadTestFile(path), "");
  Fill(Future(1));
  LoadEvents(path);
  // Loading that empty file clears the list.
  EXPECT_TRUE(EventList.empty());
}

}  // namespace
