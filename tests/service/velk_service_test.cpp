// velk -service as a black box: a temporary program folder, signals for the controls, a
// loopback peer for the updates, and the event-log and status files of the test backends.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/fixedtext.h"
#include "engine/records.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "tests/common/test_events.h"
#include "tests/common/test_util.h"
#include "tests/service/support/service_process.h"

namespace {

constexpr double kSecond = 1.0 / 86400;

bool Poll(int timeoutMs, const std::function<bool()> &done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void CopyFile(const std::string &from, const std::string &to) {
  if (link(from.c_str(), to.c_str()) == 0) return;
  WriteTestFile(to, ReadTestFile(from));
  chmod(to.c_str(), 0755);
}

extern "C" char **environ;

// A child process that dies with the test, even when the test itself is killed, so that no
// service or peer is left behind; its stdout and stderr go to a file.
class Spawned {
 public:
  Spawned(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv,
          const std::string &output) {
    std::vector<std::string> envStore;
    for (char **e = environ; *e; ++e) envStore.emplace_back(*e);
    envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char *> args, env;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (auto &e : envStore) env.push_back(e.data());
    env.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      execve(args[0], args.data(), env.data());
      _exit(127);
    }
  }
  ~Spawned() {
    if (pid_ <= 0 || status_ != -1) return;
    kill(pid_, SIGTERM);
    if (Wait(3000) == -1) {
      kill(pid_, SIGKILL);
      Wait(3000);
    }
  }
  Spawned(const Spawned &) = delete;
  Spawned &operator=(const Spawned &) = delete;

  void Kill(int sig) {
    if (pid_ > 0 && status_ == -1) kill(pid_, sig);
  }
  // The wait status, or -1 when the process has not ended within the time-out.
  int Wait(int timeoutMs) {
    if (status_ != -1 || pid_ <= 0) return status_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) return status_ = st;
      if (std::chrono::steady_clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

struct Entry {
  std::string type, id, text;  // UTF-8, with CR and LF written as \r and \n
};

// A weekly event whose next run is `when`: due then, and a week away after the run.
EVENT_DATA WeeklyEventAt(const char *title, uint8_t kind, TDateTime when) {
  EVENT_DATA e = NewEvent(title, kind, 2);
  e.Weekday = static_cast<uint8_t>(DayOfWeek(when) - 1);
  e.Time = when - std::floor(when);
  e.NextTime = when;
  return e;
}

// An event run on an address change, otherwise every 7 days.
EVENT_DATA OnAddressChange(const char *title, uint8_t kind) {
  EVENT_DATA e = NewEvent(title, kind, 5);
  e.IntervalIndex = 9;
  e.NextTime = Now() + 7;
  return e;
}

// Texts of the program and literals here are Shift-JIS; the event-log file holds UTF-8.

// A copy of the program folder with its test backends.
class ProgramFolder {
 public:
  // parent: where the folder is made (default $TMPDIR); the test backends' files stay outside it.
  explicit ProgramFolder(const char *parent = nullptr) : dir_(MakeDir(parent)) {
    CopyFile(ProgramDirForTests() + "/velk", Program());
    mkdir(dir_->file("plug-in").c_str(), 0755);
    if (DIR *d = opendir((ProgramDirForTests() + "/plug-in").c_str())) {
      while (dirent *f = readdir(d))
        if (f->d_name[0] != '.')
          CopyFile(ProgramDirForTests() + "/plug-in/" + f->d_name,
                   dir_->file(std::string("plug-in/") + f->d_name));
      closedir(d);
    }
    SetAddress("192.0.2.50");
    WriteIni("");
  }

  // The address of the (fake) network adapter.
  void SetAddress(const std::string &address) {
    WriteTestFile(Side("adapters.new"), "if 2 ethernet eth0\nip 2 " + address + " 255.255.255.0\n");
    rename(Side("adapters.new").c_str(), Side("adapters").c_str());
  }

  std::string Program() const { return dir_->file("velk"); }
  std::string File(const std::string &name) const { return dir_->file(name); }
  // Files of the test backends (event log, status reports, output).
  std::string Side(const std::string &name) const { return side_.file(name); }

  void WriteIni(const std::string &extra) {
    WriteTestFile(File("velk.ini"), "[Option]\nLog=1\nCheckMode=1\nCheckNotPrivate=0\n" + extra);
  }
  void WriteEvents(const std::vector<EVENT_DATA> &events) {
    std::string data;
    for (const EVENT_DATA &e : events) data.append(reinterpret_cast<const char *>(&e), sizeof e);
    WriteTestFile(File("velk.dat"), data);
  }
  EVENT_DATA Event(int index) const {
    EVENT_DATA e{};
    const std::string data = ReadTestFile(File("velk.dat"));
    if (data.size() >= (index + 1) * sizeof e) std::memcpy(&e, data.data() + index * sizeof e, sizeof e);
    return e;
  }
  std::string ActivityLog() const { return ReadTestFile(File("log/events.log")); }

  std::vector<std::string> Env(int tickMs) const {
    std::vector<std::string> env = {eventLog_,
                                    "VELK_SERVICE_STATUS_FILE=" + Side("status"),
                                    "VELK_FAKE_ADAPTERS=" + Side("adapters"),
                                    "VELK_UNIT_DIR=" + File("units"),
                                    "VELK_SYSTEMD_RUN_DIR=" + side_.path(),
                                    "VELK_REGISTRY_DIR=" + Side("registry")};
    if (tickMs) env.push_back("VELK_SERVICE_TICK_MS=" + std::to_string(tickMs));
    return env;
  }

  // Entries go to the system log at this socket ("": the system's own) in place of the file.
  void UseSystemLog(const std::string &socket) {
    eventLog_ = socket.empty() ? "VELK_EVENTLOG_FILE=" : "VELK_SYSLOG_SOCKET=" + socket;
  }

  // Starts velk -service; short ticks unless tickMs is 0 (the program's own 5 seconds). Its
  // stdout and stderr go to `output` (default Side("output")).
  void Start(int tickMs = 100, const std::string &output = "") {
    process_ = std::make_unique<Spawned>(std::vector<std::string>{Program(), "-service"}, Env(tickMs),
                                         output.empty() ? Side("output") : output);
  }
  void Signal(int sig) { process_->Kill(sig); }
  // Exit status, or -1 when it has not ended within the time-out.
  int Wait(int timeoutMs) {
    int status = process_->Wait(timeoutMs);
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::vector<Entry> EventLog() const {
    std::vector<Entry> out;
    std::istringstream in(ReadTestFile(Side("eventlog")));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string part; std::getline(fields, part, '\t');) f.push_back(part);
      if (f.size() == 4) out.push_back({f[1], f[2], f[3]});
    }
    return out;
  }
  // A file fault the service outlived, naming the file.
  bool HasFileFault(const std::string &fileName) const {
    for (const Entry &e : EventLog())
      if (e.id == "80000102" && e.text.find(ToUtf8("ファイルを処理できませんでした")) != std::string::npos &&
          e.text.find(fileName) != std::string::npos)
        return true;
    return false;
  }
  bool HasEntry(const std::string &id, const std::string &textPart) const {
    for (const Entry &e : EventLog())
      if (e.id == id && e.text.find(ToUtf8(textPart)) != std::string::npos) return true;
    return false;
  }
  std::vector<unsigned> States() const { return StatusStates(Side("status")); }
  bool Started() const { return HasEntry("40000101", "にサービスが開始しました"); }
  bool AddressChecked() const {
    return ReadTestFile(File("velk.ini")).find("CheckIPAddress=192.0.2.50") != std::string::npos;
  }

 private:
  static std::unique_ptr<TempDir> MakeDir(const char *parent) {
    return parent ? std::make_unique<TempDir>(parent) : std::make_unique<TempDir>();
  }

  TempDir side_;
  std::unique_ptr<TempDir> dir_;
  std::string eventLog_ = "VELK_EVENTLOG_FILE=" + Side("eventlog");
  std::unique_ptr<Spawned> process_;
};

// The scripted dynamic DNS service (tests/peers/update_peer.py).
class UpdatePeer {
 public:
  explicit UpdatePeer(const std::string &body, double delaySeconds = 0) {
    child_ = std::make_unique<Spawned>(
        std::vector<std::string>{"/usr/bin/python3", PeersDir() + "/update_peer.py", "--port-file",
                                 dir_.file("port"), "--log", dir_.file("requests"), "--body", body, "--delay",
                                 std::to_string(delaySeconds)},
        std::vector<std::string>{}, dir_.file("output"));
    Poll(10000, [&] { return !ReadTestFile(dir_.file("port")).empty(); });
    port_ = std::atoi(ReadTestFile(dir_.file("port")).c_str());
  }
  int Port() const { return port_; }
  std::string Requests() const { return ReadTestFile(dir_.file("requests")); }

 private:
  TempDir dir_;
  std::unique_ptr<Spawned> child_;
  int port_ = 0;
};

void WriteDefinition(const ProgramFolder &folder, int port) {
  WriteTestFile(
      folder.File("plug-in/loop.plg"),
      "[Velk]\nVersion=3.0\n[Updater]\nMethod=GET\nScript=http://127.0.0.1:" + std::to_string(port) +
          "/nic/update?hostname=<H>\n[Response]\n1=good\n[Messages]\n1=更新しました\n");
}

EVENT_DATA DnsEvent(uint16_t id) {
  EVENT_DATA e = NewEvent("ループ更新", 0, 6, id);
  SetField(e.Service, "loop");
  SetField(e.Host, "www");
  return e;
}

}  // namespace

TEST(VelkService, FirstTickLoadsSecondChecksThenRunsTheEarliestEvent) {
  ProgramFolder folder;
  folder.WriteEvents({NewEvent("起動時の切断", 3, 6)});
  folder.Start(0);  // the real 5-second tick
  ASSERT_TRUE(Poll(20000, [&] { return folder.Started(); }));
  // The first tick only loads: no address check, no run yet.
  EXPECT_FALSE(folder.AddressChecked());
  EXPECT_EQ(+folder.Event(0).LastResult, -1);
  ASSERT_TRUE(Poll(20000, [&] { return folder.Event(0).LastResult == 0; }));
  EXPECT_TRUE(folder.AddressChecked());
  const std::string log = folder.ActivityLog();
  EXPECT_NE(log.find("に起動時の切断が実行されました\r\n　 切断処理を実行しました\r\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("。"), std::string::npos);
  folder.Signal(SIGTERM);
  EXPECT_EQ(folder.Wait(20000), 0);
  EXPECT_EQ(folder.EventLog().size(), 1u);
}

TEST(VelkService, DueDnsEventRunsAgainstTheLoopbackPeer) {
  UpdatePeer peer("good 192.0.2.4");
  ProgramFolder folder;
  WriteDefinition(folder, peer.Port());
  EVENT_DATA disabled = NewEvent("無効", 3, 6);
  disabled.Enabled = 0;
  folder.WriteEvents({disabled, DnsEvent(7)});
  folder.Start();
  ASSERT_TRUE(Poll(20000, [&] { return folder.Event(1).LastResult != -1; }));
  const EVENT_DATA e = folder.Event(1);
  EXPECT_EQ(+e.LastResult, 1);
  EXPECT_GT(+e.LastTime, 0);
  EXPECT_EQ(std::string(FieldText(e.LastIP)), "192.0.2.4");
  EXPECT_EQ(+e.NextTime, 0);  // a start-up event runs once
  EXPECT_EQ(e.RetryCount, 0);
  EXPECT_EQ(+folder.Event(0).LastResult, -1);  // disabled: never runs
  EXPECT_NE(peer.Requests().find("GET /nic/update?hostname=www HTTP/1.0"), std::string::npos);
  EXPECT_EQ(ReadTestFile(folder.File("log/id000007.log")), "good 192.0.2.4");
  const std::string log = folder.ActivityLog();
  EXPECT_NE(log.find(" にループ更新が実行されました\r\n　 更新しました\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.rfind("★ ", 0), 0u) << log;
  folder.Signal(SIGTERM);
  EXPECT_EQ(folder.Wait(20000), 0);
  // The disabled start-up event got its next run all the same, written at the end.
  EXPECT_GT(+folder.Event(0).NextTime, 0);
}

TEST(VelkService, NetworkFailureBooksTheRetry) {
  ProgramFolder folder;
  WriteDefinition(folder, FreeTcpPort());  // nothing listens there
  // The first address check finds a new address and makes the event due; its regular next run
  // is a week away, so the failure books a retry.
  folder.WriteIni("CheckIPAddress=192.0.2.1\n");
  EVENT_DATA e = OnAddressChange("変化時更新", 0);
  SetField(e.Service, "loop");
  e.ID = 3;
  folder.WriteEvents({e});
  folder.Start();
  ASSERT_TRUE(Poll(20000, [&] { return folder.Event(0).LastResult != -1; }));
  const EVENT_DATA after = folder.Event(0);
  EXPECT_GE(+after.LastResult, 90);
  EXPECT_LE(+after.LastResult, 99);
  EXPECT_EQ(after.RetryCount, 1);
  EXPECT_LT(+after.NextTime, Now() + 6.0 / 1440);
  const std::string log = folder.ActivityLog();
  EXPECT_NE(log.find("○ "), std::string::npos) << log;
  EXPECT_NE(log.find("▲ "), std::string::npos) << log;
  EXPECT_NE(log.find("　 再試行の予約をしました > "), std::string::npos) << log;
  EXPECT_TRUE(folder.HasEntry("C0000103", "に変化時更新の実行に失敗しました\\r\\n"));
  folder.Signal(SIGTERM);
  EXPECT_EQ(folder.Wait(20000), 0);
}

// The marker goes when it is deleted, and when a link takes its place: only a regular file
// there is the marker (the windowed program never makes it through a link).
TEST(VelkService, MarkerFilePausesAndItsRemovalReloads) {
  struct Case {
    const char *name;
    std::function<void(const ProgramFolder &)> remove;
  } cases[] = {
      {"deleted", [](const ProgramFolder &f) { unlink(f.File("lock.dat").c_str()); }},
      {"replaced by a link to a file",
       [](const ProgramFolder &f) {
         WriteTestFile(f.Side("elsewhere"), "");
         ASSERT_EQ(symlink(f.Side("elsewhere").c_str(), f.File("lock.dat.new").c_str()), 0);
         ASSERT_EQ(rename(f.File("lock.dat.new").c_str(), f.File("lock.dat").c_str()), 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder;
    WriteTestFile(folder.File("lock.dat"), "");
    folder.WriteEvents({NewEvent("古い一覧", 3, 6)});
    folder.Start();
    ASSERT_TRUE(Poll(20000, [&] { return folder.AddressChecked(); }));
    Pause(1500);  // many ticks: the due event must not run while the marker exists
    EXPECT_EQ(+folder.Event(0).LastResult, -1);
    EXPECT_EQ(folder.ActivityLog(), "");
    // The windowed program ends and leaves a list of its own; the address has changed meanwhile,
    // which the first check after the reload finds.
    folder.WriteEvents({OnAddressChange("新しい一覧", 3)});
    folder.SetAddress("192.0.2.60");
    c.remove(folder);
    ASSERT_TRUE(Poll(20000, [&] { return folder.Event(0).LastResult != -1; }));
    EXPECT_EQ(std::string(FieldText(folder.Event(0).Title)), "新しい一覧");
    EXPECT_EQ(+folder.Event(0).LastResult, 0);
    EXPECT_EQ(folder.ActivityLog().find("古い一覧"), std::string::npos);
    folder.Signal(SIGTERM);
    EXPECT_EQ(folder.Wait(20000), 0);
    EXPECT_EQ(folder.EventLog().size(), 1u);  // one start entry only
  }
}

// As root, what changes in the folder after the start check is judged again where it is opened:
// velk.dat given to a user while the windowed program held the list is not loaded, and links
// put into log/ lead no write elsewhere: each is a file fault the service outlives. A log with
// another name is not written through either: a new file takes its name, and logging goes on.
TEST(VelkService, AsRootWhatChangesAfterTheStartIsJudgedWhereItIsOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "the checks are root's";
  const passwd *nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "needs the user nobody";
  struct Case {
    const char *name;
    std::function<void(const ProgramFolder &, const std::string &, const std::string &)> plant;
    std::vector<std::string> faults;    // files named by file faults
    bool updated;                       // the list was loaded and the update ran
    std::vector<std::string> replaced;  // logs written into a new file of their own
  } cases[] = {
      {"velk.dat given to a user",
       [&](const ProgramFolder &f, const std::string &, const std::string &) {
         ASSERT_EQ(chown(f.File("velk.dat").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
       },
       {"velk.dat"},
       false,
       {}},
      {"a linked events.log and a hard-linked reply log",
       [](const ProgramFolder &f, const std::string &a, const std::string &b) {
         ASSERT_EQ(symlink(a.c_str(), f.File("log/events.log").c_str()), 0);
         ASSERT_EQ(link(b.c_str(), f.File("log/id000007.log").c_str()), 0);
       },
       {"events.log"},
       true,
       {"id000007.log"}},
      {"a hard-linked events.log and a linked reply log",
       [](const ProgramFolder &f, const std::string &a, const std::string &b) {
         ASSERT_EQ(link(a.c_str(), f.File("log/events.log").c_str()), 0);
         ASSERT_EQ(symlink(b.c_str(), f.File("log/id000007.log").c_str()), 0);
       },
       {"id000007.log"},
       true,
       {"events.log"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder;
    WriteDefinition(folder, FreeTcpPort());
    ASSERT_EQ(mkdir(folder.File("log").c_str(), 0755), 0);
    const std::string outside[] = {folder.Side("shadow"), folder.Side("passwd")};
    for (const std::string &o : outside) {
      WriteTestFile(o, "root's own\n");
      ASSERT_EQ(chmod(o.c_str(), 0644), 0);
    }
    WriteTestFile(folder.File("lock.dat"), "");
    folder.WriteEvents({});
    folder.Start();
    ASSERT_TRUE(Poll(20000, [&] { return folder.AddressChecked(); }));
    // The windowed program ends and leaves a list: a program event and an update, both due on
    // the address change it has seen.
    EVENT_DATA program = OnAddressChange("記録", 1);
    SetField(program.CommandLine, "/usr/bin/touch " + folder.Side("ran"));
    EVENT_DATA update = OnAddressChange("ループ更新", 0);
    SetField(update.Service, "loop");
    SetField(update.Host, "www");
    update.ID = 7;
    folder.WriteEvents({program, update});
    c.plant(folder, outside[0], outside[1]);
    folder.SetAddress("192.0.2.60");
    unlink(folder.File("lock.dat").c_str());
    ASSERT_TRUE(Poll(20000, [&] {
      for (const std::string &f : c.faults)
        if (!folder.HasFileFault(f)) return false;
      return !c.updated || folder.Event(1).LastResult != -1;
    }));
    EXPECT_EQ(FileExists(folder.Side("ran")), c.updated);
    for (const std::string &name : c.replaced) {
      struct stat st {};
      ASSERT_EQ(lstat(folder.File("log/" + name).c_str(), &st), 0) << name;
      EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << name;
      EXPECT_NE(ReadTestFile(folder.File("log/" + name)), "root's own\n") << name;
      EXPECT_EQ(folder.HasFileFault(name), false) << name;
    }
    for (const std::string &o : outside) {
      EXPECT_EQ(ReadTestFile(o), "root's own\n") << o;
      struct stat st {};
      ASSERT_EQ(stat(o.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u) << o;
      EXPECT_EQ(st.st_mode & 07777, 0644u) << o;
    }
    EXPECT_EQ(folder.Wait(1), -1);  // still running
    folder.Signal(SIGTERM);
    EXPECT_EQ(folder.Wait(20000), 0);
  }
}

TEST(VelkService, StoppedWhilePausedLeavesVelkDatAlone) {
  ProgramFolder folder;
  WriteTestFile(folder.File("lock.dat"), "");
  folder.WriteEvents({NewEvent("起動時", 3, 6)});
  folder.Start();
  ASSERT_TRUE(Poll(20000, [&] { return folder.AddressChecked(); }));
  Pause(300);
  const std::string windowsList = "written by the windowed program";
  WriteTestFile(folder.File("velk.dat"), windowsList);
  folder.Signal(SIGTERM);
  EXPECT_EQ(folder.Wait(20000), 0);
  EXPECT_EQ(ReadTestFile(folder.File("velk.dat")), windowsList);
}

TEST(VelkService, StopBetweenTicksEndsWithinTheFirstWait) {
  ProgramFolder folder;
  folder.Start(0);
  ASSERT_TRUE(Poll(20000, [&] { return folder.States().size() >= 2; }));
  folder.Signal(SIGTERM);
  EXPECT_EQ(folder.Wait(20000), 0);
  // START_PENDING, RUNNING, one STOP_PENDING (no watchdog reports), STOPPED.
  EXPECT_EQ(folder.States(), (std::vector<unsigned>{2, 4, 3, 1}));
  EXPECT_FALSE(folder.HasEntry("80000102", ""));
}

TEST(VelkService, WatchdogEndsAServiceStuckInAnUpdate) {
  UpdatePeer peer("good", 60);
  ProgramFolder folder;
  WriteDefinition(folder, peer.Port());
  folder.WriteEvents({DnsEvent(1)});
  folder.Start();
  ASSERT_TRUE(Poll(20000, [&] { return !peer.Requests().empty(); }));
  folder.Signal(SIGTERM);
  EXPECT_EQ(folder.Wait(30000), 0);
  EXPECT_TRUE(
      folder.HasEntry("80000102", "Velk had to be terminated: it did not respond to the stop request"));
  const std::vector<unsigned> states = folder.States();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), 1u);
  // The abandoned run may still hold the list: nothing was saved at the end.
  EXPECT_EQ(+folder.Event(0).LastResult, -1);
  EXPECT_EQ(+folder.Event(0).NextTime, 0);
}

TEST(VelkService, PauseAndContinueBySignal) {
  ProgramFolder folder;
  // Far enough ahead that the service has loaded it before it falls due.
  const TDateTime due = Now() + 8 * kSecond;
  folder.WriteEvents({WeeklyEventAt("後で", 3, due)});
  folder.Start();
  ASSERT_TRUE(Poll(20000, [&] { return folder.Started(); }));
  folder.Signal(SIGUSR1);
  ASSERT_TRUE(Poll(20000, [&] {
    auto s = folder.States();
    return !s.empty() && s.back() == 7;
  }));
  Poll(20000, [&] { return Now() > due + kSecond; });  // falls due while the service is paused
  EXPECT_EQ(+folder.Event(0).LastResult, -1);
  folder.Signal(SIGUSR2);
  ASSERT_TRUE(Poll(20000, [&] { return folder.Event(0).LastResult == 0; }));
  const std::vector<unsigned> states = folder.States();
  const std::vector<unsigned> pauseAndContinue = {6, 7, 5, 4};
  EXPECT_NE(std::search(states.begin(), states.end(), pauseAndContinue.begin(), pauseAndContinue.end()),
            states.end());
  folder.Signal(SIGTERM);
  EXPECT_EQ(folder.Wait(20000), 0);
}

TEST(VelkService, ErrorThatEscapesATickStopsTheServiceWithAFailure) {
  ProgramFolder folder;
  mkdir(folder.File("velk.dat").c_str(), 0755);  // the events cannot be loaded at all
  folder.Start();
  EXPECT_EQ(folder.Wait(30000), 1);
  EXPECT_TRUE(folder.HasEntry("C0000103", "Velk raised "));
  const std::vector<unsigned> states = folder.States();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), 1u);
}

// The SMTP sink of the test peers (tests/peers/smtp_sink.py).
class SmtpSink {
 public:
  SmtpSink() : port_(FreeTcpPort()) {
    child_ =
        std::make_unique<Spawned>(std::vector<std::string>{"/usr/bin/python3", PeersDir() + "/smtp_sink.py",
                                                           std::to_string(port_), dir_.path()},
                                  std::vector<std::string>{}, dir_.file("output"));
    Poll(10000, [&] { return FileExists(dir_.file("ready")); });
  }
  int Port() const { return port_; }
  std::string Message(int n) const { return ReadTestFile(dir_.file("message." + std::to_string(n))); }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<Spawned> child_;
};

// A definition that exists but cannot be read (a link to /proc/self/mem fails with EIO) is a
// failed load: 82 with the whole failure report, and the events below it still run.
TEST(VelkService, AnUnreadableDefinitionIs82AndTheListRunsOn) {
  ProgramFolder folder;
  ASSERT_EQ(symlink("/proc/self/mem", folder.File("plug-in/locked.plg").c_str()), 0);
  std::string probe;
  try {
    ReadWholeFile(folder.File("plug-in/locked.plg"), probe);
    GTEST_SKIP() << "/proc/self/mem reads here";
  } catch (const EFileError &) {
  }
  SmtpSink sink;
  folder.WriteIni("Message=1\nSMTPServer=127.0.0.1\nSMTPPort=" + std::to_string(sink.Port()) +
                  "\nSendTo=admin@example.org\n");
  EVENT_DATA locked = NewEvent("鍵付き", 0, 6, 4);
  SetField(locked.Service, "locked");
  folder.WriteEvents({locked, NewEvent("起動時の切断", 3, 6)});
  folder.Start();
  ASSERT_TRUE(Poll(20000, [&] { return folder.Event(1).LastResult != -1; }))
      << ReadTestFile(folder.Side("output"));
  EXPECT_EQ(+folder.Event(0).LastResult, 82);
  EXPECT_EQ(+folder.Event(1).LastResult, 0);
  const std::string log = folder.ActivityLog();
  EXPECT_NE(log.find("に鍵付きの実行に失敗しました\r\n　 Error: Velk.プラグインが読み込めません\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.rfind("▲ ", 0), 0u) << log;
  EXPECT_NE(log.find("に起動時の切断が実行されました\r\n"), std::string::npos) << log;
  EXPECT_TRUE(folder.HasEntry(
      "C0000103", "に鍵付きの実行に失敗しました\\r\\nError: Velk.プラグインが読み込めません\\r\\n"));
  EXPECT_NE(sink.Message(1).find("Subject: +++ Velk Service Event Error!! +++\r\n"), std::string::npos)
      << sink.Message(1);
  EXPECT_EQ(folder.Wait(1), -1);  // still running
  folder.Signal(SIGTERM);
  EXPECT_EQ(folder.Wait(20000), 0);
}

// The first address check finds a change and makes the event due; it runs on the next tick.
void AddressChangeSetup(ProgramFolder &folder) {
  folder.WriteIni("CheckIPAddress=192.0.2.1\n");
  folder.WriteEvents({OnAddressChange("変化時切断", 3)});
}

bool RanOnce(const ProgramFolder &folder) {
  const EVENT_DATA e = folder.Event(0);
  return e.LastResult == 0 && e.NextTime > Now() + 6;  // recorded, next run a week away
}

// A mount namespace of this test (and of the services it starts), or false when there is none.
bool OwnMountNamespace() {
  return geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

TEST(VelkService, AReadOnlyLogFolderNeitherStopsNorRepeatsARun) {
  if (!OwnMountNamespace()) GTEST_SKIP() << "needs a mount namespace";
  ProgramFolder folder;
  AddressChangeSetup(folder);
  const std::string log = folder.File("log");
  ASSERT_EQ(mkdir(log.c_str(), 0755), 0);
  ASSERT_EQ(mount(log.c_str(), log.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(nullptr, log.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  folder.Start();
  ASSERT_TRUE(Poll(20000, [&] { return RanOnce(folder); }));
  EXPECT_TRUE(folder.AddressChecked());
  EXPECT_TRUE(Poll(5000, [&] { return folder.HasFileFault("events.log"); }));
  EXPECT_EQ(folder.Wait(1000), -1);  // still running
  // The folder is writable again: the next change is logged as usual.
  ASSERT_EQ(umount2(log.c_str(), MNT_DETACH), 0);
  folder.SetAddress("192.0.2.77");
  ASSERT_TRUE(Poll(
      20000, [&] { return folder.ActivityLog().find("192.0.2.50 -> 192.0.2.77") != std::string::npos; }));
  ASSERT_TRUE(Poll(
      5000, [&] { return folder.ActivityLog().find("に変化時切断が実行されました") != std::string::npos; }));
  folder.Signal(SIGTERM);
  EXPECT_EQ(folder.Wait(20000), 0);
}

TEST(VelkService, AnEventsFileLargerThanAnyListIsRefusedAndTheListKept) {
  ProgramFolder folder;
  folder.WriteIni("CheckIPAddress=192.0.2.50\n");
  folder.WriteEvents({OnAddressChange("変化時切断", 3)});
  WriteTestFile(folder.File("lock.dat"), "");
  folder.Start();
  ASSERT_TRUE(Poll(20000, [&] { return folder.Started(); }));
  Pause(500);  // paused for the windowed program
  // Something swaps in a huge file (sparse: it costs no disk) while the address changes.
  ASSERT_EQ(truncate(folder.File("velk.dat").c_str(), 1LL << 30), 0);
  folder.SetAddress("192.0.2.77");
  unlink(folder.File("lock.dat").c_str());
  ASSERT_TRUE(Poll(20000, [&] { return folder.HasFileFault("velk.dat"); }));
  // The list held in memory still runs, and it replaces the file.
  ASSERT_TRUE(Poll(20000, [&] { return RanOnce(folder); }));
  EXPECT_EQ(ReadTestFile(folder.File("velk.dat")).size(), sizeof(EVENT_DATA));
  folder.Signal(SIGTERM);
  EXPECT_EQ(folder.Wait(20000), 0);
}

// Fills a file system up to its last byte; removing the file makes room again.
void FillUp(const std::string &path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string block(1 << 20, 'x');
  for (size_t size = block.size(); size > 0; size /= 2)
    while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  close(fd);
}

TEST(VelkService, AFullDiskIsOutlivedAndTheSavesCatchUp) {
  // A small file system of our own for the program folder.
  if (!OwnMountNamespace()) GTEST_SKIP() << "needs a mount namespace";
  TempDir disk;
  ASSERT_EQ(mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=96m"), 0);
  {
    ProgramFolder folder(disk.path().c_str());
    AddressChangeSetup(folder);
    const std::string before = ReadTestFile(folder.File("velk.dat"));
    FillUp(folder.File("filler"));
    folder.Start();
    ASSERT_TRUE(Poll(20000, [&] { return folder.HasFileFault("velk.dat"); }));
    EXPECT_TRUE(Poll(5000, [&] { return folder.HasFileFault("velk.ini"); }));
    EXPECT_TRUE(Poll(5000, [&] { return folder.HasFileFault("events.log"); }));
    Pause(500);
    EXPECT_EQ(folder.Wait(1), -1);
    EXPECT_EQ(ReadTestFile(folder.File("velk.dat")), before);  // nothing half-written
    unlink(folder.File("filler").c_str());
    // The list kept in memory reaches the disk on a later tick: the run is neither lost nor
    // repeated.
    ASSERT_TRUE(Poll(20000, [&] { return RanOnce(folder) && folder.AddressChecked(); }));
    folder.Signal(SIGTERM);
    EXPECT_EQ(folder.Wait(20000), 0);
    EXPECT_TRUE(RanOnce(folder));
  }
  umount2(disk.path().c_str(), MNT_DETACH);
}

TEST(VelkService, AnUnreadablePageListMeansNoPages) {
  ProgramFolder folder;
  folder.SetAddress("192.168.5.5");  // private: the automatic detection goes on to the pages
  folder.WriteIni("CheckMode=0\nCheckNotPrivate=1\n");
  mkdir(folder.File("ipcheck.dat").c_str(), 0755);
  folder.WriteEvents({NewEvent("起動時", 3, 6)});
  folder.Start();
  ASSERT_TRUE(Poll(20000, [&] { return folder.Event(0).LastResult == 0; }));
  EXPECT_TRUE(folder.HasFileFault("ipcheck.dat"));
  EXPECT_EQ(folder.Wait(500), -1);
  folder.Signal(SIGTERM);
  EXPECT_EQ(folder.Wait(20000), 0);
}

TEST(VelkService, OneServicePerProgramFolder) {
  ProgramFolder folder;
  folder.Start();
  ASSERT_TRUE(Poll(20000, [&] { return folder.Started(); }));
  Spawned second({folder.Program(), "-service"}, folder.Env(100), folder.Side("second"));
  const int status = second.Wait(10000);
  ASSERT_NE(status, -1) << "the second service runs too";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_NE(ReadTestFile(folder.Side("second")).find("already runs"), std::string::npos);
  EXPECT_EQ(folder.Wait(200), -1);
  // The lock dies with its process.
  folder.Signal(SIGKILL);
  folder.Wait(5000);
  folder.Start();
  ASSERT_TRUE(Poll(20000, [&] { return folder.EventLog().size() >= 2 && folder.States().size() >= 4; }));
  EXPECT_EQ(folder.Wait(200), -1);
}

TEST(VelkService, StaleTemporaryFilesAreRemovedAtStart) {
  ProgramFolder folder;
  for (const char *name : {"velk.dat.tmpAb12Cd", "velk.ini.tmpZZ0099", "notes.tmp", "velk.dat.tmp-x"})
    WriteTestFile(folder.File(name), "a copy of the events with their passwords");
  folder.Start();
  ASSERT_TRUE(Poll(20000, [&] { return folder.Started(); }));
  EXPECT_FALSE(FileExists(folder.File("velk.dat.tmpAb12Cd")));
  EXPECT_FALSE(FileExists(folder.File("velk.ini.tmpZZ0099")));
  EXPECT_TRUE(FileExists(folder.File("notes.tmp")));
  EXPECT_TRUE(FileExists(folder.File("velk.dat.tmp-x")));
}

// The lines of a text that start with "velk: " and hold `part` (UTF-8), CR LF or LF ended.
std::vector<std::string> PrefixedLines(const std::string &text, const std::string &part) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("velk: ", 0) == 0 && line.find(part) != std::string::npos) out.push_back(line);
  }
  return out;
}

bool Received(LogSocket &log, const std::string &head, const std::string &part) {
  for (const std::string &m : log.Messages())
    if (m.rfind(head, 0) == 0 && m.find("Velk[") != std::string::npos && m.find(part) != std::string::npos)
      return true;
  return false;
}

TEST(VelkService, WhatItReportsReachesStderrWhenNoLogTakesItOrATerminalWatches) {
  // Where the system's own log socket is hidden, the service falls back as where there is none.
  const bool hidden =
      OwnMountNamespace() && (access("/dev/log", F_OK) != 0 || [] {
        TempDir d;
        WriteTestFile(d.file("not-a-socket"), "");
        return mount(d.file("not-a-socket").c_str(), "/dev/log", nullptr, MS_BIND, nullptr) == 0;
      }());
  enum Log { kSystemsHidden, kMissing, kListening };
  const struct {
    const char *name;
    Log log;
    bool terminal;
    bool onStderr;
  } cases[] = {
      {"the system's log socket is hidden", kSystemsHidden, false, true},
      {"no log listens at the socket", kMissing, false, true},
      {"a log listens, stderr is a file", kListening, false, false},
      {"a log listens, stderr is a terminal", kListening, true, true},
  };
  const std::string started = ToUtf8("にサービスが開始しました");
  const std::string failed = ToUtf8("に変化時更新の実行に失敗しました");
  const std::string fault = ToUtf8("ファイルを処理できませんでした: ");
  const std::string stopped = "velk: Velk DynamicDNS Client Service stopped.";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.log == kSystemsHidden && !hidden) {
      std::printf("skipped (no mount namespace): %s\n", c.name);
      continue;
    }
    ProgramFolder folder;
    WriteDefinition(folder, FreeTcpPort());  // nothing listens there: the update fails
    folder.WriteIni("CheckIPAddress=192.0.2.1\n");
    EVENT_DATA e = OnAddressChange("変化時更新", 0);
    SetField(e.Service, "loop");
    folder.WriteEvents({e});
    // The activity log is a folder: a file fault.
    mkdir(folder.File("log").c_str(), 0755);
    ASSERT_EQ(mkdir(folder.File("log/events.log").c_str(), 0755), 0);
    std::unique_ptr<LogSocket> log;
    if (c.log == kListening) log = std::make_unique<LogSocket>(folder.Side("log"));
    folder.UseSystemLog(c.log == kSystemsHidden ? "" : folder.Side("log"));
    Terminal terminal;
    folder.Start(100, c.terminal ? terminal.Name() : "");
    const auto stderrText = [&] {
      return c.terminal ? terminal.Shown() : ReadTestFile(folder.Side("output"));
    };
    ASSERT_TRUE(Poll(20000, [&] {
      return c.onStderr ? !PrefixedLines(stderrText(), failed).empty() : Received(*log, "<27>", failed);
    })) << stderrText();
    folder.Signal(SIGTERM);
    EXPECT_EQ(folder.Wait(20000), 0);
    const std::string text = stderrText();
    if (log) {
      // The log has it all, whatever stderr is.
      EXPECT_TRUE(Received(*log, "<30>", started));
      EXPECT_TRUE(Received(*log, "<28>", fault));
    }
    if (!c.onStderr) {
      EXPECT_EQ(text.find("velk:"), std::string::npos) << text;
      continue;
    }
    EXPECT_EQ(PrefixedLines(text, started).size(), 1u) << text;
    const std::vector<std::string> faults = PrefixedLines(text, fault);
    ASSERT_FALSE(faults.empty()) << text;
    EXPECT_NE(faults[0].find("/log/events.log: "), std::string::npos) << faults[0];
    // The failure report and the result's text under it, each line after the prefix.
    const size_t at = text.find(failed);
    ASSERT_NE(at, std::string::npos) << text;
    const size_t next = text.find('\n', at) + 1;
    EXPECT_EQ(text.compare(next, 6, "velk: "), 0) << text;
    EXPECT_GT(text.find_first_of("\r\n", next), next + 6) << text;
    EXPECT_EQ(PrefixedLines(text, stopped).size(), 1u) << text;
  }
}

TEST(VelkService, ARefusalWithoutALogIsSaidOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "the checks are root's";
  ProgramFolder folder;
  folder.UseSystemLog(folder.Side("no-log"));
  chmod(folder.File("plug-in").c_str(), 0775);  // a group may write it: a root service refuses
  folder.Start();
  ASSERT_EQ(folder.Wait(20000), 1);
  const std::string err = ReadTestFile(folder.Side("output"));
  const std::string named = folder.File("plug-in");
  const size_t at = err.find(named);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(named, at + 1), std::string::npos) << err;
}

TEST(VelkProgram, InstallAndRemoveIntoTheTestUnitFolder) {
  ProgramFolder folder;
  const std::vector<std::string> env = folder.Env(0);
  const std::string unit = folder.File("units/Velk.service");
  mkdir(folder.File("units").c_str(), 0755);

  RunResult r = RunProgram({folder.Program(), "-install"}, env);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");
  const std::string text = ReadTestFile(unit);
  EXPECT_NE(text.find("ExecStart=\"" + folder.Program() + "\" -service"), std::string::npos) << text;

  r = RunProgram({folder.Program(), "/INSTALL"}, env);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("CreateService failed - "), std::string::npos) << r.err;

  r = RunProgram({folder.Program(), "-Remove", "ignored"}, env);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_FALSE(FileExists(unit));

  r = RunProgram({folder.Program(), "-remove"}, env);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("OpenService failed - "), std::string::npos) << r.err;
}

TEST(VelkProgram, CommandLineRules) {
  ProgramFolder folder;
  const std::vector<std::string> env = folder.Env(0);
  // Anything else than the three words does nothing at all.
  for (const char *param : {"-service2", "install", "x"}) {
    RunResult r = RunProgram({folder.Program(), param, "-install"}, env);
    EXPECT_EQ(r.exitCode, 0) << param;
    EXPECT_EQ(r.out + r.err, "") << param;
  }
  EXPECT_FALSE(FileExists(folder.File("units/Velk.service")));
  EXPECT_FALSE(FileExists(folder.Side("eventlog")));
  EXPECT_FALSE(FileExists(folder.File("lock.dat")));
  // Without parameters the windowed mode would start; this build says it has none.
  RunResult r = RunProgram({folder.Program()}, env);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err, "");
}
