/*
 * Checks RunProgram's codes against real child processes, watched through pid files and their
 * /proc state. Checks ShutdownWindows, ExitWindowsPriv and SetPrivilege through a ShutdownRecorder
 * that captures the command each mode runs. Child states change asynchronously, so the tests poll
 * with WaitUntil instead of checking once.
 */
#include "engine/wincmd.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/common/test_util.h"

namespace {

// 'R', 'S', 'Z', ...; 0 when the process is gone.
char ProcState(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return 0;
  // The command name in parentheses may itself hold spaces or ')', so the state is taken two
  // characters past the last ')'. For example, "123 (sleep) S ..." gives 'S'.
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

int ReadPid(const std::string &path) {
  std::string s = ReadTestFile(path);
  // -1 for an empty file, so callers can wait for a positive pid.
  return s.empty() ? -1 : std::atoi(s.c_str());
}

}  // namespace

TEST(RunProgram, MissingProgramIs101) {
  // All five give 101, whatever the timeout: a missing path, a name not on the search path, an
  // empty command, an empty quoted name, and a missing working folder.
  EXPECT_EQ(RunProgram("/nonexistent/velk-no-such-program -x", nullptr, nullptr, 0), 101);
  EXPECT_EQ(RunProgram("velk-no-such-program-anywhere", nullptr, nullptr, 1000), 101);
  EXPECT_EQ(RunProgram("", nullptr, nullptr, 0), 101);
  EXPECT_EQ(RunProgram("\"\" x", nullptr, nullptr, 0), 101);
  EXPECT_EQ(RunProgram("true", "/nonexistent/folder", nullptr, 0), 101);
}

TEST(RunProgram, TimeoutZeroReturnsAtOnceAndTheProgramKeepsRunning) {
  TempDir dir;
  // The shell writes its own pid, then exec makes sleep take over that pid, so the file names the
  // process to watch.
  std::string cmd = "sh -c \"echo $$ > '" + dir.file("pid") + "'; exec sleep 10\"";
  EXPECT_EQ(RunProgram(cmd.c_str(), nullptr, "title", 0), 0);
  ASSERT_TRUE(WaitUntil([&] { return ReadPid(dir.file("pid")) > 0; }));
  int pid = ReadPid(dir.file("pid"));
  // 'S' means the program is still running after RunProgram has returned.
  ASSERT_TRUE(WaitUntil([&] { return ProcState(pid) == 'S'; }));
  // It ends on its own terms, and is reaped then: no zombie stays behind.
  kill(pid, SIGTERM);
  EXPECT_TRUE(WaitUntil([&] { return ProcState(pid) == 0; })) << "state " << ProcState(pid);
}

TEST(RunProgram, EndsWithinTheTimeoutIs0) {
  TempDir dir;
  // Exit status 4 is not reported: an end within the timeout gives 0. The out file shows the
  // working folder was used.
  EXPECT_EQ(RunProgram("sh -c \"pwd > out; exit 4\"", dir.path().c_str(), nullptr, 10000), 0);
  EXPECT_FALSE(ReadTestFile(dir.file("out")).empty());
}

TEST(RunProgram, StillRunningAfterTheTimeoutIsKilledAnd102) {
  TempDir dir;
  // The shell records its pid and its background sleep's pid, then waits, so it outlives the 1000
  // timeout.
  std::string cmd = "sh -c \"echo $$ > pid; sleep 10 & echo $! > child; wait\"";
  EXPECT_EQ(RunProgram(cmd.c_str(), dir.path().c_str(), nullptr, 1000), 102);
  int pid = ReadPid(dir.file("pid"));
  int child = ReadPid(dir.file("child"));
  ASSERT_GT(pid, 0);
  ASSERT_GT(child, 0);
  EXPECT_EQ(ProcState(pid), 0);  // killed and reaped
  // The background sleep must end too, either gone or a zombie; 'S' would mean it was left
  // running.
  EXPECT_TRUE(WaitUntil([&] {
    char s = ProcState(child);
    return s == 0 || s == 'Z';
  }));
}

TEST(RunProgram, ShiftJisArgumentsReachTheProgramInUtf8) {
  TempDir dir;
  // The command is Shift-JIS, as narrow literals are in these tests; the program must write the
  // UTF-8 form of the same two characters.
  EXPECT_EQ(RunProgram("sh -c \"printf %s 表示 > out\"", dir.path().c_str(), nullptr, 10000), 0);
  EXPECT_EQ(ReadTestFile(dir.file("out")), "\xe8\xa1\xa8\xe7\xa4\xba");
}

class Shutdown : public ::testing::Test {
 protected:
  // Mode 2's terminate-session command names this session ID.
  void SetUp() override { setenv("XDG_SESSION_ID", "5", 1); }
  std::string Recorded() { return recorder_.Recorded(); }
  ShutdownRecorder recorder_;
};

TEST_F(Shutdown, ModesMapToCommands) {
  struct Case {
    int mode;
    const char *recorded;
  } cases[] = {
      {0, "systemctl halt --no-ask-password --check-inhibitors=no\n"},
      {1, "systemctl poweroff --no-ask-password --check-inhibitors=no\n"},
      {2, "loginctl --no-ask-password terminate-session 5\n"},
      {3, "systemctl reboot --no-ask-password --check-inhibitors=no\n"},
  };
  for (const auto &c : cases) {
    recorder_.Clear();
    EXPECT_EQ(ShutdownWindows(c.mode), 0) << c.mode;
    EXPECT_EQ(Recorded(), c.recorded) << c.mode;
  }
}

TEST_F(Shutdown, UnknownModeIs103WithNoRequest) {
  // Unknown modes, negatives included, fail with 103 and no command is recorded.
  for (int mode : {4, 5, 255, -1}) EXPECT_EQ(ShutdownWindows(mode), 103) << mode;
  EXPECT_EQ(Recorded(), "");
}

TEST_F(Shutdown, RefusedIs101) {
  // With RECORD_RC 1 the recorded command is refused, giving 101 and false; with 0 the request
  // succeeds.
  setenv("RECORD_RC", "1", 1);
  EXPECT_EQ(ShutdownWindows(3), 101);
  EXPECT_FALSE(ExitWindowsPriv(0));
  setenv("RECORD_RC", "0", 1);
  EXPECT_TRUE(ExitWindowsPriv(2));
}

TEST(SetPrivilege, OnlyTheShutdownPrivilegeIsKnown) {
  // The privilege name matches in any case; a null name is refused.
  EXPECT_TRUE(SetPrivilege("SeShutdownPrivilege", true));
  EXPECT_TRUE(SetPrivilege("seshutdownprivilege", false));
  EXPECT_FALSE(SetPrivilege("SeDebugPrivilege", true));
  EXPECT_FALSE(SetPrivilege(nullptr, true));
}
