/*
 * Tests command-line splitting, Shift-JIS conversion and the child-process helpers. StartProgram
 * takes an argument vector, an optional working folder and an optional descriptor to hand over,
 * and returns a pid or -1. WaitProgram waits up to a timeout in milliseconds and reports the exit
 * code, and KillProgram leaves no process entry behind. Child state is read back from /proc:
 * ReadStat and StatusLine parse the stat and status files, and WaitUntil retries a check until the
 * kernel shows the expected state.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/common/test_util.h"

namespace {

// Fields 5 (process group) and 6 (session) of /proc/<pid>/stat; state in field 3.
struct ProcStat {
  char state = '?';
  long pgrp = -1, session = -1;
};

// The command name in parentheses may hold spaces or ')', so parsing starts two characters past
// the last ')'. For example, "42 (my prog) S 1 42 42" gives state 'S', pgrp 42 and session 42.
// Returns false once the process entry is gone.
bool ReadStat(int pid, ProcStat &st) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return false;
  auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 2));
  long ppid;
  rest >> st.state >> ppid >> st.pgrp >> st.session;
  return true;
}

// Returns the text after "Key:" on the first matching line, leading tab included, or "" if the
// file or key is missing; find and stoull in the callers tolerate the leading whitespace.
std::string StatusLine(int pid, const std::string &key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key + ":", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

// Checks every 10 ms until the deadline and once more after it, so a condition that turns true
// right at the end is not missed.
bool WaitUntil(const std::function<bool()> &cond, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

}  // namespace

// The first word takes backslashes literally; it ends at its closing quote or at a blank, and it
// keeps an unquoted quote. In later words, backslashes are literal unless they precede a quote: 2n
// backslashes then give n and the quote toggles quoting, while 2n+1 give n and a literal quote. A
// doubled quote inside quotes gives one quote. The multibyte cases check that a trail byte is
// never taken as an escaping backslash.
TEST(SplitCommandLine, WindowsRules) {
  const std::string hyo = "\x95\x5c";  // a Shift-JIS character whose trail byte is a backslash
  struct Case {
    std::string line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"prog a b", {"prog", "a", "b"}},
      {"  prog   a\tb  ", {"prog", "a", "b"}},
      {R"("/opt/my tools/x" a)", {"/opt/my tools/x", "a"}},
      {R"("a b"c d)", {"a b", "c", "d"}},
      {R"("unterminated prog)", {"unterminated prog"}},
      {R"(p\"x y)", {R"(p\"x)", "y"}},
      {R"("C:\dir\" y)", {R"(C:\dir\)", "y"}},
      {R"(p "a b" c)", {"p", "a b", "c"}},
      {R"(p a\b)", {"p", R"(a\b)"}},
      {R"(p a\\b)", {"p", R"(a\\b)"}},
      {R"(p a\"b)", {"p", R"(a"b)"}},
      {R"(p a\\"b c")", {"p", R"(a\b c)"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},
      {R"(p a\\\\"b")", {"p", R"(a\\b)"}},
      {R"(p "a\"b")", {"p", R"(a"b)"}},
      {R"(p "a""b" c)", {"p", R"(a"b)", "c"}},
      {R"(p "" x)", {"p", "", "x"}},
      {R"(p "unterminated arg)", {"p", "unterminated arg"}},
      {R"(p a"b c"d e)", {"p", "ab cd", "e"}},
      {"p " + hyo + "\"a b\"", {"p", hyo + "a b"}},
      {"\"/x/" + hyo + "\" " + hyo + "\\\"", {"/x/" + hyo, hyo + "\""}},
  };
  // The brackets in the failure message show leading and trailing blanks.
  for (const auto &c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << "[" << c.line << "]";
}

TEST(SjisToSystem, ConvertsAndPassesTheRest) {
  struct Case {
    std::string sjis, system;
  } cases[] = {
      {"abc -x", "abc -x"},
      {"\x95\x5c", "\xe8\xa1\xa8"},  // U+8868
      {"a\\b", "a\\b"},
      {"\xb1", "\xef\xbd\xb1"},  // half-width katakana
      {"\x81", "\x81"},          // cut character: passed as it is
      // Only the bytes that do not convert are passed as they are; the rest is converted.
      {"\x95\x5c\x81", "\xe8\xa1\xa8\x81"},
      {"a\x95\x5c\x85\x40\x95\x5c", "a\xe8\xa1\xa8\x85@\xe8\xa1\xa8"},  // 0x85 0x40 is unassigned
      {"", ""},
  };
  // PrintToString escapes raw bytes so a failing case is readable.
  for (const auto &c : cases) EXPECT_EQ(SjisToSystem(c.sjis), c.system) << testing::PrintToString(c.sjis);
}

TEST(StartProgram, MissingProgramFails) {
  for (const char *name : {"/nonexistent/velk-no-such-program", "velk-no-such-program-anywhere"}) {
    // errno is cleared so a stale ENOENT cannot pass; both an absolute path and a bare name must
    // report ENOENT.
    errno = 0;
    EXPECT_EQ(StartProgram({name}, nullptr), -1) << name;
    EXPECT_EQ(errno, ENOENT) << name;
  }
  // A missing working folder and an empty argument list also give -1.
  EXPECT_EQ(StartProgram({"/bin/true"}, "/nonexistent/folder"), -1);
  EXPECT_EQ(StartProgram({}, nullptr), -1);
}

TEST(StartProgram, ExitCodeAndFolder) {
  TempDir dir;
  // pwd records the folder the child runs in; it is compared with realpath because the temporary
  // path may pass through symlinks.
  int pid = StartProgram({"sh", "-c", "pwd > out; exit 3"}, dir.path().c_str());
  ASSERT_GT(pid, 0);
  // -2 marks "not written", so the check shows WaitProgram stored the code.
  int code = -2;
  ASSERT_TRUE(WaitProgram(pid, 5000, &code));
  EXPECT_EQ(code, 3);
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(dir.path().c_str(), real));
  EXPECT_EQ(ReadTestFile(dir.file("out")), std::string(real) + "\n");
}

TEST(StartProgram, RelativeProgramMeansOurFolder) {
  TempDir dir;
  TempDir other;
  WriteTestFile(dir.file("tool"), "#!/bin/sh\npwd > here\n");
  ASSERT_EQ(chmod(dir.file("tool").c_str(), 0755), 0);
  char old[PATH_MAX];
  ASSERT_TRUE(getcwd(old, sizeof old));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // "./tool" resolves against the caller's current folder (dir) while the child runs in other; the
  // current folder is restored straight after the call.
  int pid = StartProgram({"./tool"}, other.path().c_str());
  ASSERT_EQ(chdir(old), 0);
  ASSERT_GT(pid, 0);
  int code = -2;
  ASSERT_TRUE(WaitProgram(pid, 5000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_NE(ReadTestFile(other.file("here")), "");
}

// The current folder is deleted while current, so "./tool" cannot resolve; StartProgram must fail
// instead of finding a same-named tool in the child's folder.
TEST(StartProgram, RelativeProgramIsNotLookedUpElsewhereWhenOurFolderIsGone) {
  TempDir dir;
  TempDir other;
  WriteTestFile(other.file("tool"), "#!/bin/sh\ntouch ran\n");
  ASSERT_EQ(chmod(other.file("tool").c_str(), 0755), 0);
  const std::string gone = dir.file("gone");
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  char old[PATH_MAX];
  ASSERT_TRUE(getcwd(old, sizeof old));
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  int pid = StartProgram({"./tool"}, other.path().c_str());
  ASSERT_EQ(chdir(old), 0);
  // Reaps a child that was started anyway, so the expectations below report it without leaving a
  // zombie.
  if (pid > 0) WaitProgram(pid, 5000);
  EXPECT_EQ(pid, -1);
  EXPECT_NE(access(other.file("ran").c_str(), F_OK), 0) << "the other folder's tool ran";
}

TEST(StartProgram, NoInheritedDescriptorsAndNullStdio) {
  TempDir dir;
  int leaked = open(dir.file("f").c_str(), O_WRONLY | O_CREAT, 0600);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaked, 3);
  // Exits 1 if the leaked descriptor is open in the child, 2 if any of 0, 1 and 2 is not
  // /dev/null, and 0 otherwise.
  std::string script =
      "test -e /proc/$$/fd/" + std::to_string(leaked) +
      " && exit 1; for i in 0 1 2; do [ \"$(readlink /proc/$$/fd/$i)\" = /dev/null ] || exit 2; "
      "done; exit 0";
  int pid = StartProgram({"sh", "-c", script}, nullptr);
  ASSERT_GT(pid, 0);
  int code = -2;
  ASSERT_TRUE(WaitProgram(pid, 5000, &code));
  EXPECT_EQ(code, 0);
  close(leaked);
}

// A descriptor handed over arrives as 3, whatever its number here; nothing else is inherited.
TEST(StartProgram, HandedDescriptorBecomesThree) {
  TempDir dir;
  int file = open(dir.file("f").c_str(), O_WRONLY | O_CREAT, 0600);
  // A number of 20 or above makes it plain that the handed descriptor does not keep its own
  // number.
  int leaked = fcntl(file, F_DUPFD, 20);  // no close-on-exec on purpose
  close(file);
  int fds[2];
  // Both pipe ends are close-on-exec, yet the read end still arrives as 3, so StartProgram places
  // it itself.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(write(fds[1], "handed", 6), 6);
  close(fds[1]);
  // Fails if descriptor 4 or the leaked one is open, then copies what arrives on 3 into "got".
  std::string script = "test -e /proc/$$/fd/4 && exit 1; test -e /proc/$$/fd/" + std::to_string(leaked) +
                       " && exit 1; cat <&3 > " + dir.file("got");
  int pid = StartProgram({"sh", "-c", script}, nullptr, fds[0]);
  // The parent's read end is closed once the child holds its own.
  close(fds[0]);
  ASSERT_GT(pid, 0);
  int code = -2;
  ASSERT_TRUE(WaitProgram(pid, 5000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadTestFile(dir.file("got")), "handed");
  close(leaked);
}

TEST(StartProgram, OwnSessionAndDefaultSignals) {
  // SIGPIPE is ignored only around the call, to show the child still gets default dispositions.
  auto old = signal(SIGPIPE, SIG_IGN);
  int pid = StartProgram({"sleep", "10"}, nullptr);
  signal(SIGPIPE, old);
  ASSERT_GT(pid, 0);
  ProcStat st;
  // Waits until the child has run sleep, because its stat and status describe the final program
  // only after that.
  ASSERT_TRUE(WaitUntil(
      [&] { return ReadStat(pid, st) && StatusLine(pid, "Name").find("sleep") != std::string::npos; }));
  // Process group and session both equal the pid, so the child leads its own session.
  EXPECT_EQ(st.pgrp, pid);
  EXPECT_EQ(st.session, pid);
  // No standard signal (1..31) is ignored; glibc keeps its own two real-time signals
  // ignored across posix_spawn.
  std::string ign = StatusLine(pid, "SigIgn");
  EXPECT_EQ(std::stoull(ign, nullptr, 16) & 0x7fffffffull, 0u) << ign;
  // sleep is still running, so a 20 ms wait returns false.
  EXPECT_FALSE(WaitProgram(pid, 20));
  KillProgram(pid);
  // The entry is gone because KillProgram also reaped the child.
  EXPECT_FALSE(ReadStat(pid, st));  // killed and reaped
}

TEST(StartProgram, KillEndsTheWholeGroup) {
  TempDir dir;
  // The shell backgrounds sleep, writes its pid to "child" and waits, so the group holds two
  // processes.
  int pid = StartProgram({"sh", "-c", "sleep 10 & echo $! > child; wait"}, dir.path().c_str());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntil([&] { return !ReadTestFile(dir.file("child")).empty(); }));
  int child = std::stoi(ReadTestFile(dir.file("child")));
  EXPECT_FALSE(WaitProgram(pid, 50));
  KillProgram(pid);
  ProcStat st;
  EXPECT_FALSE(ReadStat(pid, st));
  // The grandchild is gone, or a zombie waiting for its new parent.
  EXPECT_TRUE(WaitUntil([&] { return !ReadStat(child, st) || st.state == 'Z'; }));
}

TEST(StartProgram, DetachedProgramIsReapedWhenItEnds) {
  int pid = StartProgram({"sleep", "10"}, nullptr);
  ASSERT_GT(pid, 0);
  // After detaching, a plain kill must still leave no zombie, without any WaitProgram call.
  DetachProgram(pid);
  ProcStat st;
  ASSERT_TRUE(ReadStat(pid, st));
  EXPECT_NE(st.state, 'Z');
  kill(pid, SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return !ReadStat(pid, st); })) << "left as a zombie";
}
