/*
 * Checks the event, wait, thread and named-mutex emulation. A successful wait on an auto-reset
 * event takes its signal, while a manual-reset event stays signalled until ResetEvent. In wait-any
 * mode WaitForMultipleObjects returns WAIT_OBJECT_0 plus the lowest signalled index. In wait-all
 * mode it returns WAIT_OBJECT_0 and takes auto-reset signals only when all handles are signalled
 * at once. TThread exposes a handle that is signalled when Execute returns, and it keeps any
 * exception thrown there. NamedMutex holds a lock file under XDG_RUNTIME_DIR or /tmp, which the
 * fixture points at a temporary folder.
 */
#include "platform/kernelobj.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/common/test_util.h"

namespace {

// Owns the events of one test and closes them at scope end; each flag picks manual (true) or auto
// reset, and every event starts unsignalled.
struct Handles {
  explicit Handles(std::initializer_list<bool> manual) {
    for (bool m : manual) h.push_back(CreateEvent(m, false));
  }
  ~Handles() {
    for (HANDLE x : h) CloseHandle(x);
  }
  std::vector<HANDLE> h;
};

TEST(KernelEvents, ManualResetStaysSignalledUntilReset) {
  Handles e({true});
  // A zero timeout polls without blocking.
  EXPECT_EQ(WaitForSingleObject(e.h[0], 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(e.h[0]));
  EXPECT_EQ(WaitForSingleObject(e.h[0], 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e.h[0], 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(e.h[0]));
  // After the reset, even a short wait times out.
  EXPECT_EQ(WaitForSingleObject(e.h[0], 10), WAIT_TIMEOUT);
}

TEST(KernelEvents, AutoResetReleasesOneWait) {
  Handles e({false});
  SetEvent(e.h[0]);
  SetEvent(e.h[0]);  // two sets without a waiter are one signal
  EXPECT_EQ(WaitForSingleObject(e.h[0], 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e.h[0], 10), WAIT_TIMEOUT);
}

TEST(KernelEvents, InitialStateIsSignalled) {
  HANDLE h = CreateEvent(true, true);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  CloseHandle(h);
}

TEST(KernelEvents, WaitAnyGivesTheLowestSignalledIndex) {
  // Event 0 is manual and unset, 1 is auto and 2 is manual; setting 2 before 1 shows the result
  // follows index order, not set order.
  Handles e({true, false, true});
  SetEvent(e.h[2]);
  SetEvent(e.h[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, e.h.data(), false, 0), WAIT_OBJECT_0 + 1);
  // The auto-reset signal was taken; the manual one remains.
  EXPECT_EQ(WaitForMultipleObjects(3, e.h.data(), false, 0), WAIT_OBJECT_0 + 2);
}

TEST(KernelEvents, WaitAllTakesAutoResetSignalsOnlyTogether) {
  Handles e({false, true});
  SetEvent(e.h[0]);
  // Manual event 1 is never set, so wait-all cannot finish within 20 ms.
  EXPECT_EQ(WaitForMultipleObjects(2, e.h.data(), true, 20), WAIT_TIMEOUT);
  // The auto-reset signal was not taken by the failed wait.
  EXPECT_EQ(WaitForSingleObject(e.h[0], 0), WAIT_OBJECT_0);
  SetEvent(e.h[0]);
  SetEvent(e.h[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, e.h.data(), true, 0), WAIT_OBJECT_0);
  // The success took event 0's auto-reset signal but left manual event 1 set.
  EXPECT_EQ(WaitForSingleObject(e.h[0], 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(e.h[1], 0), WAIT_OBJECT_0);
}

TEST(KernelEvents, WaitAllEndsWhenTheLastOneIsSetByAnotherThread) {
  Handles e({true, true});
  SetEvent(e.h[0]);
  // Event 0 is already set, and the helper sets event 1 about 20 ms later, so the infinite wait
  // must notice a change made while it blocks.
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(e.h[1]);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, e.h.data(), true, INFINITE), WAIT_OBJECT_0);
  t.join();
}

TEST(KernelEvents, AnotherThreadWakesAWaiter) {
  Handles e({false});
  // The set may land before or after the wait starts; in both cases the wait returns.
  std::thread t([&] { SetEvent(e.h[0]); });
  EXPECT_EQ(WaitForSingleObject(e.h[0], INFINITE), WAIT_OBJECT_0);
  t.join();
}

TEST(KernelEvents, BadArgumentsFail) {
  Handles e({true});
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e.h[0]);
  // A zero count, a count over the limit and a null handle each give WAIT_FAILED; errno is checked
  // after the over-limit case.
  EXPECT_EQ(WaitForMultipleObjects(0, e.h.data(), false, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(65, many.data(), false, 0), WAIT_FAILED);
  EXPECT_EQ(errno, EINVAL);
  HANDLE none = nullptr;
  EXPECT_EQ(WaitForMultipleObjects(1, &none, false, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(nullptr));
  SetEvent(e.h[0]);
  // Repeating one handle is accepted, and a set manual-reset event satisfies wait-all for every
  // copy.
  EXPECT_EQ(WaitForMultipleObjects(64, many.data(), true, 0), WAIT_OBJECT_0);
}

// The body polls every 2 ms until release or Terminate and then throws if fail is set, so a test
// controls both when and how it ends.
class TTestThread : public TThread {
 public:
  // Atomic because the test thread writes it while Execute reads it; fail is set only before
  // Start.
  std::atomic<bool> release{false};
  bool fail = false;

 protected:
  void Execute() override {
    while (!release && !Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (fail) throw std::runtime_error("thread failed");
  }
};

TEST(Threads, HandleIsSignalledWhenTheBodyHasReturned) {
  TTestThread t;
  // WaitFor on a thread that was never started returns at once.
  t.WaitFor();  // never started: nothing to wait for
  t.Start();
  // Execute is still looping, so the handle is unsignalled.
  EXPECT_EQ(WaitForSingleObject(t.Handle(), 20), WAIT_TIMEOUT);
  EXPECT_FALSE(t.Finished());
  t.release = true;
  EXPECT_EQ(WaitForSingleObject(t.Handle(), INFINITE), WAIT_OBJECT_0);
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_FALSE(t.FatalException());
}

TEST(Threads, ExceptionOfTheBodyIsKept) {
  TTestThread t;
  t.fail = true;
  t.Start();
  // Terminate makes Execute leave its loop without release, so it throws; the exception is stored,
  // and WaitFor returns without rethrowing it.
  t.Terminate();
  t.WaitFor();
  ASSERT_TRUE(t.FatalException());
  EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::runtime_error);
}

// Points XDG_RUNTIME_DIR at a fresh temporary folder for each test, so lock files from other runs
// are never met.
class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
  TempDir dir;
};

TEST_F(NamedMutexTest, LockFileLivesInTheRuntimeFolderElseTmp) {
  EXPECT_EQ(NamedMutex::LockFilePath("Some_Name"), dir.path() + "/Some_Name.lock");
  unsetenv("XDG_RUNTIME_DIR");
  // Without the variable, the file goes to /tmp with the effective user id appended to the name.
  EXPECT_EQ(NamedMutex::LockFilePath("Some_Name"), "/tmp/Some_Name-" + std::to_string(geteuid()) + ".lock");
}

TEST_F(NamedMutexTest, SecondHolderFindsItTaken) {
  NamedMutex a, b;
  EXPECT_EQ(a.Create("Velk_Test_Mutex"), NamedMutex::Created);
  // The lock belongs to the object, not the process: a second NamedMutex in this process finds it
  // taken, and Close on the holder frees it.
  EXPECT_EQ(b.Create("Velk_Test_Mutex"), NamedMutex::AlreadyExists);
  a.Close();
  EXPECT_EQ(b.Create("Velk_Test_Mutex"), NamedMutex::Created);
}

TEST_F(NamedMutexTest, HeldByAnotherProcess) {
  std::string path = NamedMutex::LockFilePath("Velk_Test_Mutex");
  // The lock file is created beforehand so the shell can open it for appending.
  WriteTestFile(path, "");
  std::string ready = dir.file("ready");
  // One process holds the lock (flock(1) on its descriptor 9) until it is killed.
  ChildProcess holder({"sh", "-c", "exec 9>>\"$0\"; flock 9; touch \"$1\" 9>&-; exec sleep 30", path, ready});
  // Polls up to 3000 × 10 ms for the ready file, which the shell touches only after flock returns.
  for (int i = 0; i < 3000 && access(ready.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(access(ready.c_str(), F_OK), 0);
  NamedMutex m;
  EXPECT_EQ(m.Create("Velk_Test_Mutex"), NamedMutex::AlreadyExists);
  // Once the holder is killed and reaped, its lock is gone, so Create succeeds.
  holder.Kill(SIGKILL);
  ASSERT_NE(holder.Wait(30000), -1);
  EXPECT_EQ(m.Create("Velk_Test_Mutex"), NamedMutex::Created);
}

TEST_F(NamedMutexTest, NameMustBeAPlainFileName) {
  NamedMutex m;
  // A name containing a path part is refused with EINVAL, and an empty name is refused too.
  EXPECT_EQ(m.Create("../escape"), NamedMutex::Failed);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(m.Create(""), NamedMutex::Failed);
}

TEST_F(NamedMutexTest, SymlinkIsNotFollowed) {
  std::string target = dir.file("elsewhere");
  // The lock path is a symlink to a file that does not exist; Create must fail without creating
  // that file.
  ASSERT_EQ(symlink(target.c_str(), NamedMutex::LockFilePath("Linked").c_str()), 0);
  NamedMutex m;
  EXPECT_EQ(m.Create("Linked"), NamedMutex::Failed);
  EXPECT_NE(access(target.c_str(), F_OK), 0);
}

TEST(SystemErrors, TextOfACode) {
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
  // An unknown code yields an empty text.
  EXPECT_EQ(SystemErrorText(4000), "");
}

}  // namespace
