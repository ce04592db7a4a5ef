/*
 * Checks the emulated service control manager and the systemd unit helpers.
 * StartServiceCtrlDispatcher runs each table entry's main, which registers its handler by name;
 * signals sent to the process then reach that handler as controls, filtered by the state and
 * accepted controls of the last SetServiceStatus. Each report is kept for QueryServiceStatus,
 * appended to the file in VELK_SERVICE_STATUS_FILE and sent to NOTIFY_SOCKET. The unit tests write
 * units under VELK_UNIT_DIR, read ExecStart back with a local parser and log systemctl calls
 * through a fake.
 */
#include "platform/scm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/common/test_util.h"

namespace {

// The control signals go to the dispatcher of each test: blocked before any thread exists.
const bool g_signals_blocked = (BlockControlSignals(), true);

// Long enough for a loaded machine running the sanitizer build.
constexpr int kWaitMs = 10000;

std::string U8(const char8_t *s) { return reinterpret_cast<const char *>(s); }

// Sends a control signal to this process and waits until the dispatcher has taken it.
void SendSignal(int sig) {
  ASSERT_TRUE(g_signals_blocked);
  // The signal stays pending while blocked, and leaving the pending set means the dispatcher has
  // taken it; waiting here also keeps two sends of one signal from merging into one while pending.
  kill(getpid(), sig);
  ASSERT_TRUE(WaitUntil(
      [sig] {
        sigset_t pending;
        sigpending(&pending);
        return !sigismember(&pending, sig);
      },
      kWaitMs));
}

// Builds an own-process status; a START_PENDING status accepts no controls whatever accepted says,
// so the default stop plus pause and continue applies only to the other states.
SERVICE_STATUS Status(uint32_t state,
                      uint32_t accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE) {
  SERVICE_STATUS s{};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : accepted;
  return s;
}

// A service main function with a handler that records the controls it gets and ends the
// service on a stop.
struct TestService {
  std::mutex m;
  std::vector<uint32_t> seen;
  std::atomic<bool> stopped{false};
  SERVICE_STATUS_HANDLE h = 0;

  void Register(const char *name) {
    // The handler appends under m because Seen() reads the list from the service main while
    // controls arrive; on a stop it reports STOP_PENDING then STOPPED before setting stopped, so a
    // wait on stopped also covers the final report.
    h = RegisterServiceCtrlHandler(name, [this](uint32_t c) {
      {
        std::lock_guard<std::mutex> lock(m);
        seen.push_back(c);
      }
      if (c == SERVICE_CONTROL_STOP) {
        SetServiceStatus(h, Status(SERVICE_STOP_PENDING));
        SetServiceStatus(h, Status(SERVICE_STOPPED));
        stopped = true;
      }
    });
    ASSERT_NE(h, 0u);
  }
  std::vector<uint32_t> Seen() {
    std::lock_guard<std::mutex> lock(m);
    return seen;
  }
  void WaitSeen(size_t n) {
    ASSERT_TRUE(WaitUntil([&] { return Seen().size() >= n; }, kWaitMs));
  }
};

// In START_PENDING no control is accepted: the pause and interrogate from SIGUSR1 and SIGHUP are
// not delivered, while the stop from SIGTERM is held back and handed over once RUNNING is
// reported, making it the only control seen.
TEST(Dispatcher, StopDuringStartPendingIsHeldBackUntilRunning) {
  TestService svc;
  auto main = [&](uint32_t argc, char **argv) {
    ASSERT_EQ(argc, 1u);
    EXPECT_STREQ(argv[0], "TestSvc");
    svc.Register(argv[0]);
    SetServiceStatus(svc.h, Status(SERVICE_START_PENDING));
    SendSignal(SIGTERM);
    SendSignal(SIGUSR1);
    SendSignal(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(svc.Seen().empty());
    SetServiceStatus(svc.h, Status(SERVICE_RUNNING));
    // The main waits for the held stop, since the dispatcher returns once its main has returned.
    ASSERT_TRUE(WaitUntil([&] { return svc.stopped.load(); }, kWaitMs));
  };
  ASSERT_TRUE(StartServiceCtrlDispatcher({{"TestSvc", main}}));
  EXPECT_EQ(svc.Seen(), std::vector<uint32_t>{SERVICE_CONTROL_STOP});
}

// STOP_PENDING, with stop, pause and continue listed as accepted, still drops pause (SIGUSR1),
// continue (SIGUSR2) and stop (SIGTERM, SIGINT); only SIGHUP's interrogate reaches the handler.
TEST(Dispatcher, StopPendingTakesOnlyInterrogate) {
  TestService svc;
  auto main = [&](uint32_t, char **argv) {
    svc.Register(argv[0]);
    SetServiceStatus(svc.h, Status(SERVICE_RUNNING));
    SetServiceStatus(svc.h, Status(SERVICE_STOP_PENDING));
    SendSignal(SIGUSR1);
    SendSignal(SIGUSR2);
    SendSignal(SIGTERM);
    SendSignal(SIGINT);
    SendSignal(SIGHUP);
    // Each SendSignal waited until its signal was taken, so the dropped controls cannot still
    // arrive after this one.
    svc.WaitSeen(1);
    EXPECT_EQ(svc.Seen(), std::vector<uint32_t>{SERVICE_CONTROL_INTERROGATE});
    SetServiceStatus(svc.h, Status(SERVICE_STOPPED));
  };
  ASSERT_TRUE(StartServiceCtrlDispatcher({{"TestSvc", main}}));
}

TEST(Dispatcher, SignalsMapToControlsAsAccepted) {
  TestService svc;
  auto main = [&](uint32_t, char **argv) {
    svc.Register(argv[0]);
    // With stop as the only accepted control, the interrogate from SIGHUP still arrives: it is not
    // tied to an accepted flag.
    SetServiceStatus(svc.h, Status(SERVICE_RUNNING, SERVICE_ACCEPT_STOP));
    SendSignal(SIGUSR1);  // pause is not accepted: dropped
    SendSignal(SIGHUP);
    svc.WaitSeen(1);
    EXPECT_EQ(svc.Seen(), std::vector<uint32_t>{SERVICE_CONTROL_INTERROGATE});
    SetServiceStatus(svc.h, Status(SERVICE_RUNNING));
    SendSignal(SIGUSR1);
    svc.WaitSeen(2);
    SendSignal(SIGUSR2);
    svc.WaitSeen(3);
    SendSignal(SIGINT);
    ASSERT_TRUE(WaitUntil([&] { return svc.stopped.load(); }, kWaitMs));
  };
  ASSERT_TRUE(StartServiceCtrlDispatcher({{"TestSvc", main}}));
  EXPECT_EQ(svc.Seen(), (std::vector<uint32_t>{SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_PAUSE,
                                               SERVICE_CONTROL_CONTINUE, SERVICE_CONTROL_STOP}));
}

// Two entries each get their main run once; the dispatcher returns true after both have returned,
// though neither registered a handler.
TEST(Dispatcher, EndsWhenTheServiceMainReturns) {
  std::atomic<int> calls{0};
  auto main = [&](uint32_t, char **) { ++calls; };
  ASSERT_TRUE(StartServiceCtrlDispatcher({{"A", main}, {"B", main}}));
  EXPECT_EQ(calls, 2);
}

// Before any dispatcher runs, registration gives handle 0 and SetServiceStatus fails; inside one,
// a name absent from the table fails with ENOENT; afterwards an empty table makes a new dispatcher
// fail.
TEST(Dispatcher, RegistrationNeedsARunningDispatcherAndTheName) {
  EXPECT_EQ(RegisterServiceCtrlHandler("TestSvc", [](uint32_t) {}), 0u);
  EXPECT_FALSE(SetServiceStatus(1, Status(SERVICE_RUNNING)));
  auto main = [&](uint32_t, char **) {
    EXPECT_EQ(RegisterServiceCtrlHandler("Other", [](uint32_t) {}), 0u);
    EXPECT_EQ(errno, ENOENT);
  };
  ASSERT_TRUE(StartServiceCtrlDispatcher({{"TestSvc", main}}));
  EXPECT_FALSE(StartServiceCtrlDispatcher({}));
}

// Each report is appended as one line in order, with the SERVICE_ constants' values: START_PENDING
// shows state=2 with accepted=0 forced by Status, STOPPED state=1 with accepted=3 for stop plus
// pause and continue.
TEST(Dispatcher, ReportsAreKeptAndWrittenToTheStatusFile) {
  TempDir dir;
  setenv("VELK_SERVICE_STATUS_FILE", dir.file("status").c_str(), 1);
  auto main = [&](uint32_t, char **argv) {
    SERVICE_STATUS_HANDLE h = RegisterServiceCtrlHandler(argv[0], [](uint32_t) {});
    SERVICE_STATUS s = Status(SERVICE_START_PENDING);
    s.dwCheckPoint = 1;
    s.dwWaitHint = 1000;
    SetServiceStatus(h, s);
    SERVICE_STATUS kept{};
    ASSERT_TRUE(QueryServiceStatus(h, kept));
    EXPECT_EQ(kept.dwCurrentState, SERVICE_START_PENDING);
    EXPECT_EQ(kept.dwWaitHint, 1000u);
    SetServiceStatus(h, Status(SERVICE_STOPPED));
  };
  ASSERT_TRUE(StartServiceCtrlDispatcher({{"TestSvc", main}}));
  unsetenv("VELK_SERVICE_STATUS_FILE");
  EXPECT_EQ(ReadTestFile(dir.file("status")),
            "TestSvc state=2 accepted=0 checkpoint=1 waithint=1000 exitcode=0 specific=0 type=16\n"
            "TestSvc state=1 accepted=3 checkpoint=0 waithint=0 exitcode=0 specific=0 type=16\n");
}

// A datagram socket that binds the address and exports it as NOTIFY_SOCKET; a leading @ marks an
// abstract address, whose first byte becomes NUL, and the length counts the given bytes only, with
// no terminator.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string &address) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, address.data(), address.size());
    if (address[0] == '@') a.sun_path[0] = '\0';
    bind(fd_, reinterpret_cast<sockaddr *>(&a),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size()));
    setenv("NOTIFY_SOCKET", address.c_str(), 1);
  }
  ~NotifySocket() {
    unsetenv("NOTIFY_SOCKET");
    close(fd_);
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    char buf[512];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.emplace_back(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fd_;
};

void ReportEveryState() {
  auto main = [&](uint32_t, char **argv) {
    SERVICE_STATUS_HANDLE h = RegisterServiceCtrlHandler(argv[0], [](uint32_t) {});
    for (uint32_t s : {SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_PAUSE_PENDING, SERVICE_PAUSED,
                       SERVICE_CONTINUE_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED})
      SetServiceStatus(h, Status(s));
  };
  ASSERT_TRUE(StartServiceCtrlDispatcher({{"TestSvc", main}}));
}

// One message per report, in the order ReportEveryState makes them: READY=1 comes with RUNNING and
// STOPPING=1 with STOP_PENDING, each ahead of its STATUS line.
const std::vector<std::string> kNotifications = {
    "STATUS=Starting",   "READY=1\nSTATUS=Running",     "STATUS=Pausing", "STATUS=Paused",
    "STATUS=Continuing", "STOPPING=1\nSTATUS=Stopping", "STATUS=Stopped"};

TEST(Dispatcher, ReportsReachTheNotifySocket) {
  TempDir dir;
  NotifySocket sock(dir.file("notify"));
  ReportEveryState();
  EXPECT_EQ(sock.Messages(), kNotifications);
}

TEST(Dispatcher, ReportsReachAnAbstractNotifySocket) {
  NotifySocket sock("@velk-test-notify-" + std::to_string(getpid()));
  ReportEveryState();
  EXPECT_EQ(sock.Messages(), kNotifications);
}

// --- unit files ---

// Reads an ExecStart value back as systemd does: the quoted program path, then the rest.
bool ParseExecStart(const std::string &v, std::string &path, std::string &rest) {
  if (v.empty() || v[0] != '"') return false;
  path.clear();
  size_t i = 1;
  for (; i < v.size() && v[i] != '"'; ++i) {
    if (v[i] == '%') {
      if (v[++i] != '%') return false;
      path += '%';
    } else if (v[i] == '\\') {
      if (v[i + 1] != 'x') return false;
      // The two hex digits after \x, e.g. e6, become one byte; i += 3 lands on the second digit
      // and the loop's ++i moves past it.
      path += static_cast<char>(std::stoi(v.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      path += v[i];
    }
  }
  // Reaching the end means no closing quote was found.
  if (i == v.size()) return false;
  rest = v.substr(i + 1);
  return true;
}

// Spaces, $, ; and other shell characters stay as they are inside the quotes, % is doubled, and
// each byte of UTF-8 or of an invalid sequence such as 0xff becomes \xHH in lower case; every
// result parses back to the original path.
TEST(Units, CommandLineQuotesAndEscapesThePath) {
  struct Case {
    std::string path, expected;
  } cases[] = {
      {"/usr/lib/velk/velk", "\"/usr/lib/velk/velk\" -service"},
      {"/opt/My Apps/velk", "\"/opt/My Apps/velk\" -service"},
      {"/opt/100%/velk", "\"/opt/100%%/velk\" -service"},
      {"/opt/$HOME;x&y@-+!/velk", "\"/opt/$HOME;x&y@-+!/velk\" -service"},
      {U8(u8"/opt/日本/velk"), "\"/opt/\\xe6\\x97\\xa5\\xe6\\x9c\\xac/velk\" -service"},
      {"/opt/\xff/velk", "\"/opt/\\xff/velk\" -service"},
  };
  for (const auto &c : cases) {
    std::string out, path, rest;
    ASSERT_TRUE(UnitCommandLine(c.path, " -service", out)) << c.path;
    EXPECT_EQ(out, c.expected);
    ASSERT_TRUE(ParseExecStart(out, path, rest));
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(rest, " -service");
  }
}

// A relative or empty path, quotes, a backslash and control characters including DEL are refused
// with EINVAL rather than escaped.
TEST(Units, CommandLineRefusesWhatSystemdRefuses) {
  for (std::string bad :
       {"velk", "", "/opt/a\"b/velk", "/opt/a'b/velk", "/opt/a\\b/velk", "/opt/a\nb/velk", "/opt/a\tb/velk",
        "/opt/a\x7f"
        "b/velk"}) {
    std::string out;
    errno = 0;
    EXPECT_FALSE(UnitCommandLine(bad, " -service", out)) << bad;
    EXPECT_EQ(errno, EINVAL);
  }
}

class UnitDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELK_UNIT_DIR", dir.path().c_str(), 1);
    unsetenv("VELK_SYSTEMCTL");
  }
  void TearDown() override {
    unsetenv("VELK_UNIT_DIR");
    unsetenv("VELK_SYSTEMCTL");
  }
  TempDir dir;
};

// OpenServiceManager gives the unit folder itself; a unit is written as Name.service with mode
// 0644 and % doubled in the description, an existing one is never replaced (EEXIST), and a second
// delete returns false.
TEST_F(UnitDirTest, UnitIsWrittenOnceAndRemoved) {
  std::string mgr;
  ASSERT_TRUE(OpenServiceManager(mgr));
  EXPECT_EQ(mgr, dir.path());
  EXPECT_FALSE(OpenServiceUnit(mgr, "Velk"));
  EXPECT_EQ(errno, ENOENT);
  ASSERT_TRUE(
      CreateServiceUnit(mgr, "Velk", "Velk 100% Client", SERVICE_DEMAND_START, "\"/opt/velk\" -service"));
  EXPECT_EQ(
      ReadTestFile(dir.file("Velk.service")),
      "[Unit]\nDescription=Velk 100%% Client\n\n[Service]\nType=notify\nExecStart=\"/opt/velk\" -service\n"
      "Restart=on-failure\nRestartSec=30\n\n[Install]\nWantedBy=multi-user.target\n");
  struct stat st {};
  ASSERT_EQ(stat(dir.file("Velk.service").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(OpenServiceUnit(mgr, "Velk"));

  EXPECT_FALSE(CreateServiceUnit(mgr, "Velk", "Other", SERVICE_DEMAND_START, "\"/opt/other\" -service"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_NE(ReadTestFile(dir.file("Velk.service")).find("/opt/velk"), std::string::npos);
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
      1);

  EXPECT_TRUE(DeleteServiceUnit(mgr, "Velk"));
  EXPECT_FALSE(OpenServiceUnit(mgr, "Velk"));
  EXPECT_FALSE(DeleteServiceUnit(mgr, "Velk"));
}

// User and Group follow ExecStart; an account with a line feed or carriage return is refused with
// EINVAL and leaves no unit, since it could add lines of its own to the file.
TEST_F(UnitDirTest, AUserAccountGoesIntoTheServiceSection) {
  std::string mgr;
  ASSERT_TRUE(OpenServiceManager(mgr));
  ASSERT_TRUE(CreateServiceUnit(mgr, "Velk", "Velk", SERVICE_DEMAND_START, "\"/home/taro/velk\" -service",
                                "taro", "users"));
  EXPECT_EQ(
      ReadTestFile(dir.file("Velk.service")),
      "[Unit]\nDescription=Velk\n\n[Service]\nType=notify\nExecStart=\"/home/taro/velk\" -service\n"
      "User=taro\nGroup=users\nRestart=on-failure\nRestartSec=30\n\n[Install]\nWantedBy=multi-user.target\n");
  EXPECT_TRUE(DeleteServiceUnit(mgr, "Velk"));
  for (const char *bad : {"taro\nExecStartPre=/bin/sh", "taro\r"}) {
    EXPECT_FALSE(CreateServiceUnit(mgr, "Velk", "Velk", SERVICE_DEMAND_START, "\"/x\"", bad, "users"));
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_FALSE(OpenServiceUnit(mgr, "Velk"));
}

// The account is the folder's owner when that user also owns what the service writes there;
// otherwise none (only root could run it, if root alone can change the folder).
TEST(ServiceAccount, IsTheOwnerOfTheFolderAndOfWhatTheServiceWrites) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders away";
  struct Case {
    const char *name;
    bool files;                       // velk.dat, velk.ini and log/events.log are there
    std::vector<const char *> owned;  // given to 4247:4248 (no account: numbers, the folder's group)
    const char *account;
  } cases[] = {
      {"root's", true, {}, ":"},
      {"inside a folder of a user's", true, {".."}, ":"},
      {"a user's, empty", false, {"."}, "4247:4248"},
      {"a user's with root's log/", true, {".", "velk.dat", "velk.ini", "log/events.log"}, ":"},
      {"a user's with a log of root's", true, {".", "log", "velk.dat", "velk.ini"}, ":"},
      {"a user's with root's velk.dat", true, {".", "log", "log/events.log", "velk.ini"}, ":"},
      {"a user's with root's velk.ini", true, {".", "log", "log/events.log", "velk.dat"}, ":"},
      {"all of it a user's", true, {".", "log", "log/events.log", "velk.dat", "velk.ini"}, "4247:4248"},
  };
  for (const Case &c : cases) {
    TempDir top;
    const std::string folder = top.file("velk");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    if (c.files) {
      ASSERT_EQ(mkdir((folder + "/log").c_str(), 0755), 0);
      for (const char *name : {"velk.dat", "velk.ini", "log/events.log"})
        WriteTestFile(folder + "/" + name, "");
    }
    // Entries are paths inside the folder: ".." gives away the temporary parent and "." the folder
    // itself; anything unlisted stays root's.
    for (const char *name : c.owned) ASSERT_EQ(chown((folder + "/" + name).c_str(), 4247, 4248), 0) << name;
    std::string user, group;
    ASSERT_TRUE(ServiceAccountOf(folder + "/", user, group)) << c.name;
    EXPECT_EQ(user + ":" + group, c.account) << c.name;
  }
  std::string user, group;
  TempDir top;
  EXPECT_FALSE(ServiceAccountOf(top.file("missing"), user, group));
}

// SERVICE_AUTO_START also links the unit into multi-user.target.wants with a relative target,
// matching WantedBy; deleting the unit removes the link too.
TEST_F(UnitDirTest, AutoStartUnitIsLinkedIntoTheTarget) {
  std::string mgr;
  ASSERT_TRUE(OpenServiceManager(mgr));
  ASSERT_TRUE(CreateServiceUnit(mgr, "Velk", "Velk", SERVICE_AUTO_START, "\"/opt/velk\" -service"));
  std::string link = dir.file("multi-user.target.wants/Velk.service");
  EXPECT_EQ(std::filesystem::read_symlink(link), "../Velk.service");
  EXPECT_TRUE(DeleteServiceUnit(mgr, "Velk"));
  EXPECT_FALSE(std::filesystem::is_symlink(link));
}

TEST_F(UnitDirTest, BadNamesAndFoldersFail) {
  std::string mgr;
  ASSERT_TRUE(OpenServiceManager(mgr));
  for (const char *name : {"", "a/b", "../x", ".hidden", "a b"}) {
    EXPECT_FALSE(CreateServiceUnit(mgr, name, "x", SERVICE_DEMAND_START, "\"/x\"")) << name;
    EXPECT_EQ(errno, EINVAL);
  }
  setenv("VELK_UNIT_DIR", dir.file("missing").c_str(), 1);
  EXPECT_FALSE(OpenServiceManager(mgr));
  EXPECT_EQ(errno, ENOENT);
  WriteTestFile(dir.file("file"), "");
  setenv("VELK_UNIT_DIR", dir.file("file").c_str(), 1);
  EXPECT_FALSE(OpenServiceManager(mgr));
  EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(UnitDirTest, SystemdReadsTheProgramPathBack) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  // The folder name holds a space, %, $, shell characters and UTF-8, so every escape
  // UnitCommandLine makes must be read back by systemd.
  std::string folder = dir.file(U8(u8"My Apps 100% $HOME;&@日本"));
  std::filesystem::create_directory(folder);
  std::string program = folder + "/velk";
  std::filesystem::copy_file("/bin/true", program);
  std::string cmd, mgr;
  ASSERT_TRUE(UnitCommandLine(program, " -service", cmd));
  ASSERT_TRUE(OpenServiceManager(mgr));
  ASSERT_TRUE(CreateServiceUnit(mgr, "velk-test", "Velk Test", SERVICE_DEMAND_START, cmd));
  // verify fails when the unit's program does not exist as written.
  ChildProcess verify({"systemd-analyze", "verify", dir.file("velk-test.service")});
  int st = verify.Wait(60000);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  // Without the program verify must fail, showing the first run found it at the unescaped path.
  std::filesystem::remove(program);
  ChildProcess verify2({"systemd-analyze", "verify", dir.file("velk-test.service")});
  st = verify2.Wait(60000);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_NE(WEXITSTATUS(st), 0);
}

// A systemctl that logs its arguments and answers is-active from a list of states.
class FakeSystemctl : public UnitDirTest {
 protected:
  void SetUp() override {
    UnitDirTest::SetUp();
    script = dir.file("systemctl");
    WriteFakeSystemctl(script);
    setenv("VELK_SYSTEMCTL", script.c_str(), 1);
  }
  std::string script;
};

TEST_F(FakeSystemctl, StopQueryStartAndReload) {
  // Each is-active call answers with the next line here. Stop asks is-active first and sends stop
  // --no-block only on active; the queries then map deactivating, inactive and activating to
  // STOP_PENDING, STOPPED and START_PENDING.
  WriteTestFile(dir.file("states"), "active\ndeactivating\ninactive\nactivating\nfailed\n");
  EXPECT_TRUE(StopServiceUnit("Velk"));
  uint32_t state = 0;
  ASSERT_TRUE(QueryServiceUnit("Velk", state));
  EXPECT_EQ(state, SERVICE_STOP_PENDING);
  ASSERT_TRUE(QueryServiceUnit("Velk", state));
  EXPECT_EQ(state, SERVICE_STOPPED);
  ASSERT_TRUE(QueryServiceUnit("Velk", state));
  EXPECT_EQ(state, SERVICE_START_PENDING);
  EXPECT_FALSE(StopServiceUnit("Velk"));  // failed: it does not run
  EXPECT_TRUE(StartServiceUnit("Velk"));
  WriteTestFile(dir.file("start-status"), "1\n");
  EXPECT_FALSE(StartServiceUnit("Velk"));
  ReloadServiceUnits();
  // Each unit name follows --, so it can never be taken for an option.
  EXPECT_EQ(ReadTestFile(dir.file("calls")),
            "is-active -- Velk.service\nstop --no-block -- Velk.service\nis-active -- Velk.service\n"
            "is-active -- Velk.service\nis-active -- Velk.service\nis-active -- Velk.service\n"
            "start -- Velk.service\nstart -- Velk.service\ndaemon-reload\n");
}

// With the unit folder redirected and no VELK_SYSTEMCTL, no systemctl is run: each call fails,
// start leaving ENOSYS.
TEST_F(UnitDirTest, WithoutSystemctlNothingRuns) {
  uint32_t state;
  EXPECT_FALSE(StopServiceUnit("Velk"));
  EXPECT_FALSE(QueryServiceUnit("Velk", state));
  EXPECT_FALSE(StartServiceUnit("Velk"));
  EXPECT_EQ(errno, ENOSYS);
}

TEST(ProgramFile, IsTheRunningProgram) {
  std::string path;
  ASSERT_TRUE(ProgramFilePath(path));
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_scm_test");
}

}  // namespace
