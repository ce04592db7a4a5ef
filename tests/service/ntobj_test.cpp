/*
 * Tests of the kernel-object wrappers that the service code waits on. An event's handle is made on
 * the first call that needs it, and a failure to make one raises without storing anything.
 * WaitForAny and WaitForObjects return WAIT_OBJECT_0 plus the index of the item that ended the
 * wait, or WAIT_TIMEOUT. TEventLog writes each message as a tab-separated line to the file named
 * by VELK_EVENTLOG_FILE and registers its source in the store under VELK_REGISTRY_DIR. Each
 * event-log test points both variables at its own TempDir and clears them again, so runs never
 * share files.
 */
#include "service/NTObj.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/common/test_util.h"

// Fails to make its handle until told otherwise.
class TBrokenObject : public TKernelObject {
 public:
  // Read by CreateHandle on each attempt, so a test can let a later GetHandle succeed after a
  // failed one.
  bool works = false;

 protected:
  // Returning nullptr is how a subclass reports failure; GetHandle then raises EKernelObject
  // naming the class.
  HANDLE CreateHandle() override { return works ? ::CreateEvent(true, false) : nullptr; }
};

namespace {

// u8 literals are char8_t arrays in C++20; the cast lets them be compared with std::string.
std::string U8(const char8_t *s) { return reinterpret_cast<const char *>(s); }

TEST(KernelObject, HandleIsMadeOnFirstUse) {
  TEvent e;
  EXPECT_TRUE(e.ManualReset);
  EXPECT_FALSE(e.InitialState);
  EXPECT_EQ(e.Handle, nullptr);
  EXPECT_TRUE(e.SetEvent());
  ASSERT_NE(e.Handle, nullptr);
  EXPECT_EQ(e.GetHandle(), e.Handle);
  EXPECT_EQ(WaitForAny({&e}, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(e.ResetEvent());
  EXPECT_EQ(WaitForAny({&e}, 0), WAIT_TIMEOUT);
}

TEST(KernelObject, FailureRaisesWithTheClassNameAndIsTriedAgain) {
  TBrokenObject o;
  try {
    o.GetHandle();
    FAIL() << "no exception";
  } catch (const EKernelObject &e) {
    EXPECT_STREQ(e.what(), "Can't create TBrokenObject");
  }
  // The failed attempt stored no handle, so the next GetHandle calls CreateHandle again.
  EXPECT_EQ(o.Handle, nullptr);
  o.works = true;
  EXPECT_NE(o.GetHandle(), nullptr);
  EXPECT_EQ(TEvent().ClassName(), "TEvent");
}

TEST(KernelObject, AutoResetEvent) {
  TEvent e;
  e.ManualReset = false;
  e.SetEvent();
  EXPECT_EQ(WaitForAny({&e}, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForAny({&e}, 0), WAIT_TIMEOUT);
}

class TWorker : public TThread {
 public:
  std::atomic<bool> release{false};

 protected:
  void Execute() override {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
};

TEST(WaitForObjects, ThreadEndsTheWaitWhenItHasEnded) {
  TWorker t;
  t.Start();
  // The worker is still looping, so a 30 ms wait on its thread runs out.
  EXPECT_EQ(WaitForObjects({&t}, false, 30), WAIT_TIMEOUT);
  t.release = true;
  EXPECT_EQ(WaitForObjects({&t}, false, INFINITE), WAIT_OBJECT_0);
}

TEST(WaitForObjects, OtherObjectsNeverEndTheWait) {
  TEventLog log("x");
  TEvent e;
  // An event log and a null entry are accepted in the list but never signal, so only the time-out
  // ends this wait.
  EXPECT_EQ(WaitForAny({&log, nullptr}, 20), WAIT_TIMEOUT);
  e.SetEvent();
  // The event is third in the list, so the result is WAIT_OBJECT_0 + 2.
  EXPECT_EQ(WaitForAny({&log, nullptr, &e}, INFINITE), WAIT_OBJECT_0 + 2);
  // Waiting for all can never succeed while the log, which never signals, is among the objects.
  EXPECT_EQ(WaitForObjects({&e, &log}, true, 20), WAIT_TIMEOUT);
  // The same event listed twice still satisfies a wait for all.
  EXPECT_EQ(WaitForObjects({&e, &e}, true, 0), WAIT_OBJECT_0);
}

TEST(WaitForObjects, MoreThan64ObjectsRaise) {
  TEvent e;
  e.SetEvent();
  // 64 items is the most accepted; pushing a 65th makes the next call throw.
  std::vector<TWaitItem> items(64, &e);
  EXPECT_EQ(WaitForObjects(items, true, 0), WAIT_OBJECT_0);
  items.push_back(&e);
  EXPECT_THROW(WaitForObjects(items, false, 0), std::exception);
}

TEST(SysErrorText, TextAndHexCode) {
  errno = EACCES;
  EXPECT_EQ(SysErrorText(), "Permission denied ($D)");
  // 4000 is 0xFA0: an errno with no system text gives an empty text before the hex code.
  errno = 4000;
  EXPECT_EQ(SysErrorText(), " ($FA0)");
}

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELK_EVENTLOG_FILE", dir.file("events").c_str(), 1);
    setenv("VELK_REGISTRY_DIR", dir.file("registry").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VELK_EVENTLOG_FILE");
    unsetenv("VELK_REGISTRY_DIR");
  }
  TempDir dir;
};

TEST_F(EventLogTest, SourceNameIsCutTo63) {
  std::string name(70, 'n');
  TEventLog log(name);
  EXPECT_EQ(log.GetSourceName(), name.substr(0, 63));
  log.SetSourceName("Velk");
  EXPECT_EQ(log.GetSourceName(), "Velk");
}

TEST_F(EventLogTest, KindsGiveTypesAndIdentifiers) {
  TEventLog log("Velk");
  for (int kind = 0; kind <= 5; ++kind) log.LogMessage(kind, "kind " + std::to_string(kind));
  // The CR LF pairs come out as literal backslash sequences, so the entry stays one line; elError
  // gets the same type and identifier as kinds 3 and 5.
  log.LogMessage(elError, "5/1 9:05 にテストの実行に失敗しました\r\n接続できません\r\n");
  EXPECT_EQ(ReadTestFile(dir.file("events")),
            U8(u8"Velk\t0\t00000104\tkind 0\n"
               u8"Velk\t4\t40000101\tkind 1\n"
               u8"Velk\t2\t80000102\tkind 2\n"
               u8"Velk\t1\tC0000103\tkind 3\n"
               u8"Velk\t1\tC0000100\tkind 4\n"
               u8"Velk\t1\tC0000103\t5/1 9:05 にテストの実行に失敗しました\\r\\n接続できません\\r\\n\n"));
}

TEST_F(EventLogTest, SourceIsRegisteredAndRemoved) {
  TEventLog log("Velk");
  ASSERT_TRUE(log.RegisterSource("/opt/velk/velk"));
  TRegistry reg;
  reg.RootKey = HKEY_LOCAL_MACHINE;
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Velk";
  ASSERT_TRUE(reg.OpenKey(key, false));
  EXPECT_EQ(reg.ReadString("EventMessageFile"), "/opt/velk/velk");
  EXPECT_EQ(reg.GetDataType("EventMessageFile"), REG_EXPAND_SZ);
  EXPECT_EQ(reg.ReadInteger("TypesSupported"), 7);
  EXPECT_EQ(reg.GetDataType("TypesSupported"), REG_DWORD);
  reg.CloseKey();
  EXPECT_TRUE(log.UnregisterSource());
  EXPECT_FALSE(reg.KeyExists(key));
  EXPECT_FALSE(log.UnregisterSource());
}

TEST_F(EventLogTest, RegistryFailureRaises) {
  setenv("VELK_REGISTRY_DIR", "/proc/velk-no-such-store", 1);
  TEventLog log("Velk");
  EXPECT_THROW(log.RegisterSource("/opt/velk/velk"), ERegistryException);
  TEventLog unnamed("");
  EXPECT_FALSE(unnamed.UnregisterSource());
}

}  // namespace
