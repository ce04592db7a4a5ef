/*
 * Tests the service object at three levels. In process, it checks TService defaults, ServiceList
 * bookkeeping, command-line parsing and where event-log messages go. As a child process, it runs
 * velk_test_service under the dispatcher, drives it with signals, and reads back the status file,
 * event file, marker files and notify socket that it writes. For installation, it installs and
 * removes a copied binary against unit, registry and systemd-run directories given by environment
 * variables. Every test keeps its files in its own TempDir.
 */
#include "service/SvcObj.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/common/test_util.h"
#include "tests/service/support/service_process.h"

namespace {

// u8 literals are char8_t arrays in C++20, so the bytes are reinterpreted to build an ordinary
// std::string.
std::string U8(const char8_t *s) { return reinterpret_cast<const char *>(s); }

// --- in-process ---

TEST(ServiceObject, DefaultsAndTheServiceList) {
  // Comparing with the size before the call keeps this test independent of services left by other
  // code. Constructing appends to ServiceList and deleting removes the entry.
  size_t before = ServiceList.size();
  auto *s = new TService("Velk", "Velk DynamicDNS Client Service");
  EXPECT_EQ(ServiceList.size(), before + 1);
  EXPECT_EQ(ServiceList.back(), s);
  EXPECT_EQ(s->ServiceName, "Velk");
  EXPECT_EQ(s->DisplayName, "Velk DynamicDNS Client Service");
  EXPECT_EQ(s->EventLog->GetSourceName(), "Velk");
  EXPECT_TRUE(s->AllowPause);
  EXPECT_TRUE(s->UseWatchDog);
  EXPECT_FALSE(s->NoSCM);
  EXPECT_EQ(s->StartType, SERVICE_DEMAND_START);
  EXPECT_EQ(s->WaitHint, 1000u);
  EXPECT_EQ(s->StatusHandle, 0u);
  EXPECT_TRUE(s->Params.empty());
  EXPECT_FALSE(s->Started());
  EXPECT_EQ(s->GetServiceType(), SERVICE_WIN32_OWN_PROCESS);
  s->Interactive = true;
  EXPECT_EQ(s->GetServiceType(), SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS);
  // Setting an Account removes the interactive flag again.
  s->Account = "user";
  EXPECT_EQ(s->GetServiceType(), SERVICE_WIN32_OWN_PROCESS);
  {
    // While a second service is registered, the type becomes share-process. Leaving the scope
    // removes it, and own-process returns.
    TService other("Other", "Other");
    EXPECT_EQ(s->GetServiceType(), SERVICE_WIN32_SHARE_PROCESS);
  }
  EXPECT_EQ(s->GetServiceType(), SERVICE_WIN32_OWN_PROCESS);
  // ServiceKind 1 and 2 select the driver types, even with Account set.
  s->ServiceKind = 1;
  EXPECT_EQ(s->GetServiceType(), SERVICE_KERNEL_DRIVER);
  s->ServiceKind = 2;
  EXPECT_EQ(s->GetServiceType(), SERVICE_FILE_SYSTEM_DRIVER);
  delete s;
  EXPECT_EQ(ServiceList.size(), before);
}

TEST(ServiceObject, StartedServiceIsStoppedWhenReleased) {
  auto *s = new TService("Velk", "Velk");
  // Only that delete returns is checked. A hang here means the service thread never ended.
  s->Start();
  delete s;  // signals the stop event and waits for the thread
}

TEST(CommandLine, FirstParameterIsReadLikeTheSystemDoes) {
  struct Case {
    std::vector<const char *> args;
    std::string expected;
  } cases[] = {
      {{"velk", "/service"}, "-SERVICE"},
      {{"velk", "-Service"}, "-SERVICE"},
      {{"velk", "-SERVICE", "x"}, "-SERVICE"},
      {{"velk", "-service2"}, "-SERVICE2"},
      {{"velk", "/install"}, "-INSTALL"},
      {{"velk"}, ""},
      {{"velk", "//x"}, "-/X"},
  };
  // Only the first parameter counts. A leading '/' becomes '-' and the text is upper-cased, so
  // "//x" gives "-/X", and no parameter gives "".
  for (const auto &c : cases)
    EXPECT_EQ(ServiceCommandParam(static_cast<int>(c.args.size()), c.args.data()), c.expected);
  // A 300-character parameter comes back cut to 255 characters.
  std::string longArg(300, 'a');
  const char *args[] = {"velk", longArg.c_str()};
  EXPECT_EQ(ServiceCommandParam(2, args), std::string(255, 'A'));
}

TEST(CommandLine, NoServicesToHandle) {
  // Every earlier test must have released its services. With an empty list, ProcessCommandLine
  // throws instead of doing anything.
  ASSERT_TRUE(ServiceList.empty());
  const char *args[] = {"velk", "-service"};
  try {
    ProcessCommandLine(2, args);
    FAIL() << "no exception";
  } catch (const std::exception &e) {
    EXPECT_STREQ(e.what(), "No services to handle.");
  }
}

TEST(CommandLine, UnknownParameterDoesNothing) {
  TService s("VelkTest", "Velk Test");
  // "-service2" does not match even though it begins with "-service", and "install" without a dash
  // is not a command. In both cases no SCM caller is set and the dispatcher loop returns 0 at
  // once.
  for (const char *p : {"-service2", "install", "x"}) {
    const char *args[] = {"velk", p};
    ProcessCommandLine(2, args);
    EXPECT_EQ(SCMCaller, nullptr);
    EXPECT_EQ(RunDispatcherLoop(), 0);
  }
}

class EventLogFile : public ::testing::Test {
 protected:
  // Sends event-log output to a file so that whole lines can be compared.
  void SetUp() override { setenv("VELK_EVENTLOG_FILE", dir.file("events").c_str(), 1); }
  void TearDown() override { unsetenv("VELK_EVENTLOG_FILE"); }
  TempDir dir;
};

TEST_F(EventLogFile, ControlHandlerLogsWhatItCatches) {
  TService s("VelkTest", "Velk Test");
  // No dispatcher runs: the handler cannot be registered.
  TService::ControlHandler(&s, SERVICE_CONTROL_INTERROGATE);
  // The handler catches the registration failure and writes it to the event log instead of letting
  // it escape.
  EXPECT_EQ(ReadTestFile(dir.file("events")),
            "VelkTest\t1\tC0000100\tVelkTest raised EService: Unable to register service control handler\n");
}

TEST_F(EventLogFile, NoSCMKeepsMessagesFromTheEventLog) {
  TService s("VelkTest", "Velk Test");
  s.LogMessage(elError, "to the log");
  // From here on, LogMessage drops messages, and ReportStatus only updates Status.
  s.NoSCM = true;
  s.LogMessage(elError, "not to the log");
  s.ReportStatus(SERVICE_RUNNING);  // nothing is sent
  EXPECT_EQ(s.Status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(ReadTestFile(dir.file("events")), "VelkTest\t1\tC0000103\tto the log\n");
}

// --- the test service under the dispatcher ---

class ServiceRun : public ::testing::Test {
 protected:
  // Extra entries passed by the caller come first in env. The child learns its working directory,
  // its mode and where to write status and events.
  std::unique_ptr<ChildProcess> Start(const std::string &mode, std::vector<std::string> env = {},
                                      const char *param = "-service") {
    env.push_back("TEST_SERVICE_DIR=" + dir.path());
    env.push_back("TEST_SERVICE_MODE=" + mode);
    env.push_back("VELK_SERVICE_STATUS_FILE=" + status);
    env.push_back("VELK_EVENTLOG_FILE=" + events);
    return std::make_unique<ChildProcess>(std::vector<std::string>{TestServiceProgram(), param}, env);
  }
  std::vector<unsigned> States() { return StatusStates(status); }
  void WaitStates(const std::vector<unsigned> &states) {
    // Equality is exact, so an unexpected extra report keeps this from matching. On timeout the
    // last list read is printed.
    ASSERT_TRUE(WaitFor([&] { return States() == states; })) << ::testing::PrintToString(States());
  }
  // Exit code of a normal exit, -1 otherwise.
  static int ExitCode(ChildProcess &p) {
    // A status of -1 and a death by signal both give -1.
    int st = p.Wait(20000);
    return st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // The ticks file grows while the worker runs, so its size going up shows that ticks continue.
  size_t Ticks() { return ReadTestFile(dir.file("ticks")).size(); }

  TempDir dir;
  std::string status = dir.file("status");
  std::string events = dir.file("events");
};

TEST_F(ServiceRun, StartPauseInterrogateContinueStop) {
  auto p = Start("");
  // 2 and 4 are the start-pending and running states.
  WaitStates({2, 4});
  ASSERT_TRUE(WaitFor([&] { return Ticks() > 0; }));
  // SIGUSR1 asks for a pause: pause-pending (6), then paused (7).
  p->Kill(SIGUSR1);
  WaitStates({2, 4, 6, 7});
  // Parked between ticks: no tick runs while paused.
  size_t ticks = Ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Ticks(), ticks);
  // SIGHUP interrogates, which only reports the current state again, so a second 7 appears.
  p->Kill(SIGHUP);
  WaitStates({2, 4, 6, 7, 7});
  // SIGUSR2 continues: continue-pending (5), then running (4) again.
  p->Kill(SIGUSR2);
  WaitStates({2, 4, 6, 7, 7, 5, 4});
  ASSERT_TRUE(WaitFor([&] { return Ticks() > ticks; }));
  p->Kill(SIGTERM);
  EXPECT_EQ(ExitCode(*p), 0);
  // Pending states carry checkpoint 1 or a wait hint, settled states carry zeros, and nothing is
  // accepted until start-pending is over.
  EXPECT_EQ(StatusLines(status),
            (std::vector<std::string>{
                "VelkTest state=2 accepted=0 checkpoint=1 waithint=1000 exitcode=0 specific=0 type=16",
                "VelkTest state=4 accepted=3 checkpoint=0 waithint=0 exitcode=0 specific=0 type=16",
                "VelkTest state=6 accepted=3 checkpoint=1 waithint=1000 exitcode=0 specific=0 type=16",
                "VelkTest state=7 accepted=3 checkpoint=0 waithint=1000 exitcode=0 specific=0 type=16",
                "VelkTest state=7 accepted=3 checkpoint=0 waithint=0 exitcode=0 specific=0 type=16",
                "VelkTest state=5 accepted=3 checkpoint=0 waithint=1000 exitcode=0 specific=0 type=16",
                "VelkTest state=4 accepted=3 checkpoint=0 waithint=0 exitcode=0 specific=0 type=16",
                "VelkTest state=3 accepted=3 checkpoint=1 waithint=20 exitcode=0 specific=0 type=16",
                "VelkTest state=1 accepted=3 checkpoint=0 waithint=1000 exitcode=0 specific=0 type=16",
            }));
  // The "end" file shows that the program's own code ran after the dispatcher returned.
  EXPECT_EQ(ReadTestFile(dir.file("end")), "end");
  EXPECT_EQ(ReadTestFile(events), "");
}

TEST_F(ServiceRun, PauseThenStop) {
  auto p = Start("");
  WaitStates({2, 4});
  p->Kill(SIGUSR1);
  WaitStates({2, 4, 6, 7});
  // SIGINT stops the service too, going straight from paused to stop-pending and stopped.
  p->Kill(SIGINT);
  EXPECT_EQ(ExitCode(*p), 0);
  EXPECT_EQ(States(), (std::vector<unsigned>{2, 4, 6, 7, 3, 1}));
  EXPECT_EQ(ReadTestFile(events), "");
}

// Whether the process still has the signal waiting to be taken.
bool SignalPending(int pid, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  // When the status file cannot be read, for example after the process has gone, the signal counts
  // as not pending.
  return false;
}

TEST_F(ServiceRun, StopDuringStartPendingIsHeldBackUntilRunning) {
  auto p = Start("slowstart");
  // slowstart stays in start-pending, after creating "starting", until the "go" file appears.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir.file("starting")); }));
  p->Kill(SIGTERM);
  // Once SIGTERM is no longer pending, the process has taken it. The single 2 that follows shows
  // the stop is held back, not unread.
  ASSERT_TRUE(WaitFor([&] { return !SignalPending(p->pid(), SIGTERM); }));
  EXPECT_EQ(States(), std::vector<unsigned>{2});
  WriteTestFile(dir.file("go"), "");
  EXPECT_EQ(ExitCode(*p), 0);
  // After "go", the held stop runs as soon as the service reaches running.
  EXPECT_EQ(States(), (std::vector<unsigned>{2, 4, 3, 1}));
}

TEST_F(ServiceRun, WatchdogGivesUpOnAThreadThatDoesNotStop) {
  // A wait hint of 40 keeps the watchdog's waits short.
  auto p = Start("stuck", {"TEST_SERVICE_WAITHINT=40"});
  WaitStates({2, 4});
  p->Kill(SIGTERM);
  EXPECT_EQ(ExitCode(*p), 0);
  // One stop-pending report from the handler, one before the watchdog, one per watchdog wait.
  EXPECT_EQ(States(), (std::vector<unsigned>{2, 4, 3, 3, 3, 3, 3, 3, 3, 1}));
  auto lines = StatusLines(status);
  // Index 8 is the last stop-pending report. The checkpoint rises by one per report, from 1 at
  // index 2 to 7 here.
  EXPECT_NE(lines[8].find("state=3 accepted=3 checkpoint=7 "), std::string::npos) << lines[8];
  EXPECT_EQ(ReadTestFile(events),
            "VelkTest\t2\t80000102\tVelkTest had to be terminated: it did not respond to the stop request\n");
  // The program's end was skipped.
  EXPECT_FALSE(std::filesystem::exists(dir.file("end")));
}

TEST_F(ServiceRun, ExceptionAtStartEndsTheServiceAndTheProcess) {
  auto p = Start("throw");
  // The exception reaches the dispatcher. The process ends with 1, and the final stopped report
  // carries a service-specific exit code.
  EXPECT_EQ(ExitCode(*p), 1);
  EXPECT_EQ(ReadTestFile(events),
            "VelkTest\t1\tC0000100\tVelkTest raised std::runtime_error: start failed\n");
  EXPECT_EQ(StatusLines(status),
            (std::vector<std::string>{
                "VelkTest state=2 accepted=0 checkpoint=1 waithint=1000 exitcode=0 specific=0 type=16",
                "VelkTest state=1 accepted=3 checkpoint=0 waithint=1000 exitcode=1066 specific=1 type=16",
            }));
}

TEST_F(ServiceRun, ParameterIsMatchedWithoutCase) {
  for (const char *param : {"/service", "-Service"}) {
    // The status file keeps lines from the previous run, so it is removed to let WaitStates start
    // from an empty list.
    std::filesystem::remove(status);
    auto p = Start("", {}, param);
    WaitStates({2, 4});
    p->Kill(SIGTERM);
    EXPECT_EQ(ExitCode(*p), 0) << param;
  }
  for (const char *param : {"-service2", "service", "-"}) {
    // Parameters that are not commands make the program end at once with 0 and say nothing on
    // stderr.
    auto r = RunProgram({TestServiceProgram(), param}, {"VELK_SERVICE_STATUS_FILE=" + status});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ServiceRun, SystemdHearsReadyAndStopping) {
  std::string path = dir.file("notify");
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // a{} zeroed the address, so copying only the characters leaves it terminated. The path must
  // stay shorter than sun_path.
  std::memcpy(a.sun_path, path.c_str(), path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  auto p = Start("", {"NOTIFY_SOCKET=" + path});
  WaitStates({2, 4});
  p->Kill(SIGTERM);
  EXPECT_EQ(ExitCode(*p), 0);
  std::vector<std::string> got;
  char buf[256];
  // MSG_DONTWAIT ends the loop once the queue is empty. Each recv takes one datagram, so each
  // message becomes one entry.
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
    got.emplace_back(buf, static_cast<size_t>(n));
  close(fd);
  EXPECT_EQ(got, (std::vector<std::string>{"STATUS=Starting", "READY=1\nSTATUS=Running",
                                           "STOPPING=1\nSTATUS=Stopping", "STATUS=Stopped"}));
}

// --- installation and removal ---

class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(units);
    // Spaces, '%', '$', ';', '&', '@' and non-ASCII characters in the folder test how the unit
    // file quotes and escapes the path.
    Place(U8(u8"My Apps 100% $HOME;&@日本"));
  }
  // Copies the test service into a folder of that name.
  void Place(const std::string &folder) {
    std::string d = dir.file(folder);
    std::filesystem::create_directory(d);
    program = d + "/velk_test_service";
    std::filesystem::copy_file(TestServiceProgram(), program,
                               std::filesystem::copy_options::overwrite_existing);
  }
  // systemd runs unless the test says otherwise (an earlier entry wins).
  RunResult Run(const char *param, std::vector<std::string> env = {}) {
    env.push_back("VELK_UNIT_DIR=" + units);
    env.push_back("VELK_REGISTRY_DIR=" + registry);
    // The temporary directory exists, so systemd counts as running. A test passes a missing
    // directory to count it as absent.
    env.push_back("VELK_SYSTEMD_RUN_DIR=" + dir.path());
    return RunProgram({program, param}, env);
  }
  TRegistry Key() {
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    // The variable is set only around the registry access, so the test's own environment stays as
    // it was.
    setenv("VELK_REGISTRY_DIR", registry.c_str(), 1);
    // false opens the key without creating it.
    reg.OpenKey(key, false);
    unsetenv("VELK_REGISTRY_DIR");
    return reg;
  }
  bool KeyExists() {
    setenv("VELK_REGISTRY_DIR", registry.c_str(), 1);
    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    bool exists = reg.KeyExists(key);
    unsetenv("VELK_REGISTRY_DIR");
    return exists;
  }
  std::string Unit() { return ReadTestFile(units + "/VelkTest.service"); }

  TempDir dir;
  std::string units = dir.file("units");
  std::string registry = dir.file("registry");
  std::string program;
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\VelkTest";
};

TEST_F(Installation, InstallAndRemoveAreSilent) {
  RunResult r = Run("-install");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // In the unit, the path is quoted, '%' is doubled and each non-ASCII byte is written as a \x
  // escape.
  std::string exec = "ExecStart=\"" + dir.path() +
                     "/My Apps 100%% $HOME;&@\\xe6\\x97\\xa5\\xe6\\x9c\\xac/velk_test_service\" -service\n";
  EXPECT_NE(Unit().find(exec), std::string::npos) << Unit();
  EXPECT_NE(Unit().find("Description=Velk Test Service\n"), std::string::npos);
  TRegistry reg = Key();
  EXPECT_EQ(reg.ReadString("EventMessageFile"), program);
  EXPECT_EQ(reg.ReadInteger("TypesSupported"), 7);

  // Verification runs only where systemd-analyze is installed.
  if (access("/usr/bin/systemd-analyze", X_OK) == 0) {
    ChildProcess verify({"systemd-analyze", "verify", units + "/VelkTest.service"});
    int st = verify.Wait(60000);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }

  // Upper case and a leading slash are accepted for removal too.
  r = Run("/REMOVE");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Unit(), "");
  EXPECT_FALSE(KeyExists());
}

TEST_F(Installation, WithoutSystemdTheUnitIsWrittenAndTheUserToldWhatToDo) {
  RunResult r = Run("-install", {"VELK_SYSTEMD_RUN_DIR=" + dir.file("no-systemd")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "systemd is not running here: VelkTest.service is written but will not be used until it is. "
            "Meanwhile, start the service yourself: '" +
                program + "' -service\n");
  EXPECT_NE(Unit().find("ExecStart="), std::string::npos);
  // Removing it needs no such word.
  r = Run("-remove", {"VELK_SYSTEMD_RUN_DIR=" + dir.file("no-systemd")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Unit(), "");
}

TEST_F(Installation, FailuresSayWhyAndEndNonZero) {
  ASSERT_EQ(Run("-install").exitCode, 0);
  // A second install fails because the unit already exists. The error text and its number end the
  // message.
  RunResult r = Run("-INSTALL");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "CreateService failed - File exists ($11)\n");
  ASSERT_EQ(Run("-remove").exitCode, 0);
  r = Run("-remove");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "OpenService failed - No such file or directory ($2).\n");

  // Without the unit directory, both install and remove fail at OpenSCManager. Only the removal
  // messages end with a full stop.
  std::filesystem::remove(units);
  r = Run("-install");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "OpenSCManager failed - No such file or directory ($2)\n");
  r = Run("-remove");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "OpenSCManager failed - No such file or directory ($2).\n");
}

TEST_F(Installation, PathSystemdCannotTakeIsRefused) {
  // A double quote in the path is refused, and nothing is left behind in the unit directory or the
  // registry.
  Place("quote\"d");
  RunResult r = Run("-install");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Unable to install Velk Test Service - Invalid argument ($16)\n");
  EXPECT_EQ(Unit(), "");
  EXPECT_FALSE(KeyExists());
}

TEST_F(Installation, RegistryFailureEndsTheProgramWithItsMessage) {
  // Nothing can be created under /proc, so writing the first registry value fails and its message
  // reaches stderr.
  registry = "/proc/velk-no-such-store";
  RunResult r = Run("-install");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Failed to set data for 'EventMessageFile'"), std::string::npos) << r.err;
}

TEST_F(Installation, RemovalWarnsWhenTheKeyIsGone) {
  ASSERT_EQ(Run("-install").exitCode, 0);
  // With the key gone, removal still deletes the unit and ends with 0, but warns on stderr.
  std::filesystem::remove_all(registry);
  RunResult r = Run("-remove");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "Warning: could not delete registry key for event logging\n");
  EXPECT_EQ(Unit(), "");
}

TEST_F(Installation, RemovalStopsARunningService) {
  std::string fake = dir.file("systemctl");
  WriteFakeSystemctl(fake);
  // The fake systemctl takes these answers in order. The expected calls show removal stopping the
  // active unit without blocking, then polling is-active until the unit is inactive, then
  // reloading.
  WriteTestFile(dir.file("states"), "active\ndeactivating\ninactive\n");
  ASSERT_EQ(Run("-install", {"VELK_SYSTEMCTL=" + fake}).exitCode, 0);
  RunResult r = Run("-remove", {"VELK_SYSTEMCTL=" + fake});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Unit(), "");
  EXPECT_EQ(ReadTestFile(dir.file("calls")),
            "daemon-reload\nis-active -- VelkTest.service\nstop --no-block -- VelkTest.service\n"
            "is-active -- VelkTest.service\nis-active -- VelkTest.service\ndaemon-reload\n");
}

}  // namespace
