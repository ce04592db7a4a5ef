#include "engine/dial.h"

#include <gtest/gtest.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/evdat.h"
#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/scheduler.h"
#include "engine/uRASAPI.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/ras_backend.h"
#include "tests/common/test_util.h"
#include "tests/engine/support/net_peers.h"
#include "tests/engine/support/scripted_peer.h"

namespace {

// What the notifier saw, and on which thread.
struct Notes {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<uint32_t, uint32_t>> calls;  // state, error
  std::vector<std::thread::id> threads;
  std::vector<uint32_t> messages;
  bool ended = false;
};
Notes *g_notes = nullptr;

// Does what the schedulers' notifiers do with the dial state.
void Notifier(uint32_t msg, RASCONNSTATE state, uint32_t error) {
  if (error != 0)
    Scheduler.DialState = 2;
  else if (state == RASCS_Connected)
    Scheduler.DialState = 5;
  else if (state == RASCS_Disconnected)
    Scheduler.DialState = 2;
  std::lock_guard<std::mutex> lock(g_notes->mu);
  g_notes->calls.emplace_back(state, error);
  g_notes->threads.push_back(std::this_thread::get_id());
  g_notes->messages.push_back(msg);
  if (error != 0 || state == RASCS_Connected || state == RASCS_Disconnected) g_notes->ended = true;
  g_notes->cv.notify_all();
}

class Dial : public testing::Test {
 protected:
  void SetUp() override {
    g_notes = &notes_;
    // Never the machine's own pppd.
    setenv("VELK_PPPD", dir_.file("no-pppd").c_str(), 1);
    UnloadRasApi();
    DialConnection = 0;
    Scheduler.DialState = 0;
  }
  void TearDown() override {
    UnloadRasApi();
    unsetenv("VELK_RAS_PHONEBOOK");
    unsetenv("VELK_PPPD");
    g_notes = nullptr;
  }
  void ClearNotes() {
    std::lock_guard<std::mutex> lock(notes_.mu);
    notes_.calls.clear();
    notes_.threads.clear();
    notes_.ended = false;
  }
  void UsePhonebook(const std::string &text) {
    WriteTestFile(dir_.file("phonebook"), text);
    setenv("VELK_RAS_PHONEBOOK", dir_.file("phonebook").c_str(), 1);
  }
  // Waits for the dial's last notification (connected, disconnected or an error).
  bool WaitForEnd() {
    std::unique_lock<std::mutex> lock(notes_.mu);
    return notes_.cv.wait_for(lock, std::chrono::seconds(20), [&] { return notes_.ended; });
  }
  std::pair<uint32_t, uint32_t> LastCall() {
    std::lock_guard<std::mutex> lock(notes_.mu);
    return notes_.calls.empty() ? std::make_pair(0xFFFFFFFFu, 0xFFFFFFFFu) : notes_.calls.back();
  }

  TempDir dir_;
  Notes notes_;
};

const char kBook[] =
    "[Office]\n"
    "User=alice\n"
    "Password=stored-secret\n"
    "[Provider]\n"
    "User=carol\n"
    "Password=carol-secret\n"
    "Login=bob:given-secret\n"
    "[Busy line]\n"
    "Dial=fail 676\n"
    "[office]\n"
    "Connected=1\n"
    "[Home]\n"
    "Connected=1\n"
    "[Slow]\n"
    "Delay=2000\n"
    "[Refused]\n"
    "Dial=refuse 633\n"
    "[Refused with handle]\n"
    "Dial=refuse-handle 633\n"
    "[Broken]\n"
    "ParamsError=623\n"
    "[Flaky]\n"
    "Drop=10\n";

}  // namespace

TEST_F(Dial, WithoutRemoteAccessNothingWorks) {
  std::vector<std::string> list{"kept"};
  EXPECT_EQ(GetPhonebookEntries(list), 1u);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(DialEntry("Office", "", "", Notifier), 1u);
  EXPECT_EQ(DialConnection, 0u);
  EXPECT_FALSE(IsEntryConnected("Office"));
  EXPECT_EQ(HangUpEntry(""), 0u);
  HangUpAll();
  EXPECT_EQ(DialConnection, 0u);
  std::string text = GetRasStatusText(0, 1);
  EXPECT_EQ(text, std::strerror(ELIBACC));
  EXPECT_FALSE(text.empty());
  // A phone book that appears later is found: a failed load is tried again.
  UsePhonebook(kBook);
  EXPECT_EQ(GetPhonebookEntries(list), 0u);
}

TEST_F(Dial, StateTexts) {
  struct Case {
    uint32_t state;
    const char *text;
  } cases[] = {{0, "Opening port"},
               {1, "Port opened"},
               {2, "Connecting device"},
               {3, "Device connected"},
               {4, "All devices connected"},
               {5, "Start authenticating"},
               {6, "Authentication: notify"},
               {7, "Authentication: retry"},
               {8, "Authentication: callback"},
               {9, "Authentication: change password"},
               {10, "Authentication: projecting"},
               {11, "Authentication: link speed"},
               {12, "Authentication: acknowledge"},
               {13, "Authentication: reauthenticate"},
               {14, "Authenticated"},
               {15, "Preparing for callback"},
               {16, "Waiting for modem reset"},
               {17, "Waiting for callback"},
               {18, "Projected"},
               {19, "Start authentication"},
               {20, "Callback complete"},
               {21, "Logging on network"},
               {4096, "Interactive"},
               {4097, "Retry Authentication"},
               {4098, "Callback set by caller"},
               {4099, "Password expired"},
               {8192, "Connected"},
               {8193, "Disconnected"},
               {22, ""},
               {4100, ""},
               {8194, ""}};
  for (const Case &c : cases) EXPECT_EQ(GetRasStatusText(c.state, 0), c.text) << c.state;
}

TEST_F(Dial, ErrorTexts) {
  UsePhonebook(kBook);
  EXPECT_EQ(GetRasStatusText(8192, 676), "The phone line is busy.");
  EXPECT_EQ(GetRasStatusText(0, 691),
            "Access was denied because the username and/or password was invalid on the domain.");
  // No text from remote access: the system's text for the thread's last error.
  errno = EACCES;
  EXPECT_EQ(GetRasStatusText(0, 12345), std::strerror(EACCES));
}

TEST_F(Dial, PhonebookEntriesInOrder) {
  UsePhonebook(kBook);
  std::vector<std::string> list;
  ASSERT_EQ(GetPhonebookEntries(list), 0u);
  EXPECT_EQ(list, (std::vector<std::string>{"Office", "Provider", "Busy line", "office", "Home", "Slow",
                                            "Refused", "Refused with handle", "Broken", "Flaky"}));
}

TEST_F(Dial, MoreThanAHundredEntriesGiveBufferTooSmall) {
  std::string book;
  for (int i = 0; i < 101; ++i) book += "[Entry " + std::to_string(i) + "]\n";
  UsePhonebook(book);
  std::vector<std::string> list;
  EXPECT_EQ(GetPhonebookEntries(list), 603u);
  EXPECT_TRUE(list.empty());
}

TEST_F(Dial, SuccessReachesTheNotifierOnAnotherThread) {
  UsePhonebook(kBook);
  ASSERT_EQ(DialEntry("Office", "", "", Notifier), 0u);
  EXPECT_NE(DialConnection, 0u);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(LastCall(), std::make_pair(uint32_t{RASCS_Connected}, 0u));
  EXPECT_EQ(Scheduler.DialState.load(), 5);
  std::lock_guard<std::mutex> lock(notes_.mu);
  EXPECT_EQ(notes_.calls.front().first, uint32_t{RASCS_OpenPort});
  for (auto id : notes_.threads) EXPECT_NE(id, std::this_thread::get_id());
  for (auto m : notes_.messages) EXPECT_EQ(m, kWmRasDialEvent);
  EXPECT_TRUE(IsEntryConnected("Office"));
  EXPECT_TRUE(IsEntryConnected("office"));  // connected from the start; names differ in case
  EXPECT_FALSE(IsEntryConnected("OFFICE"));
}

TEST_F(Dial, FailureReachesTheNotifier) {
  UsePhonebook(kBook);
  HRASCONN before = DialConnection;
  ASSERT_EQ(DialEntry("Busy line", "", "", Notifier), 0u);
  EXPECT_NE(DialConnection, before);
  ASSERT_TRUE(WaitForEnd());
  auto last = LastCall();
  EXPECT_EQ(last.second, 676u);
  EXPECT_EQ(Scheduler.DialState.load(), 2);
  EXPECT_EQ(GetRasStatusText(last.first, last.second), "The phone line is busy.");
  EXPECT_FALSE(IsEntryConnected("Busy line"));
}

TEST_F(Dial, CredentialsGivenOverrideTheStoredOnes) {
  struct Case {
    const char *entry, *user, *password;
    uint32_t error;  // of the last notification
  } cases[] = {
      {"Office", "", "", 0},         // stored user name and password
      {"Office", "", "ignored", 0},  // no user name: the stored password stays
      {"Office", "alice", "", 691},  // a user name replaces the password too, even with an empty one
      {"Provider", "bob", "given-secret", 0},
      {"Provider", "bob", "", 691},
      {"Provider", "", "", 691},  // the stored ones are not what the far end accepts
  };
  UsePhonebook(kBook);
  for (const Case &c : cases) {
    ClearNotes();
    ASSERT_EQ(DialEntry(c.entry, c.user, c.password, Notifier), 0u);
    ASSERT_TRUE(WaitForEnd());
    // Only the outcome is shown: a password never reaches the test's output.
    EXPECT_EQ(LastCall().second, c.error) << c.entry << " with user '" << c.user << "'";
  }
}

TEST_F(Dial, DelayedOutcomeAndHangUpWhileDialling) {
  UsePhonebook(kBook);
  ASSERT_EQ(DialEntry("Slow", "", "", Notifier), 0u);
  HRASCONN own = DialConnection;
  EXPECT_NE(own, 0u);
  EXPECT_FALSE(IsEntryConnected("Slow"));  // still dialling: listed, but not connected
  ASSERT_NE(FindRasConnection("Slow"), nullptr);
  EXPECT_EQ(HangUpEntry(""), 0u);  // not found by the empty name: the program's own line
  EXPECT_EQ(DialConnection, 0u);
  EXPECT_EQ(FindRasConnection("Slow"), nullptr);
  // The dial was abandoned: no outcome follows.
  std::unique_lock<std::mutex> lock(notes_.mu);
  EXPECT_FALSE(notes_.cv.wait_for(lock, std::chrono::milliseconds(2500), [&] { return notes_.ended; }));
}

TEST_F(Dial, ConnectionThatDropsReportsDisconnected) {
  UsePhonebook(kBook);
  ASSERT_EQ(DialEntry("Flaky", "", "", Notifier), 0u);
  std::unique_lock<std::mutex> lock(notes_.mu);
  ASSERT_TRUE(notes_.cv.wait_for(lock, std::chrono::seconds(20), [&] {
    return !notes_.calls.empty() && notes_.calls.back().first == RASCS_Disconnected;
  }));
  lock.unlock();
  EXPECT_EQ(Scheduler.DialState.load(), 2);
  EXPECT_FALSE(IsEntryConnected("Flaky"));
}

TEST_F(Dial, RefusedDialsLeaveNoLine) {
  UsePhonebook(kBook);
  DialConnection = 0;
  EXPECT_EQ(DialEntry("Refused", "", "", Notifier), 633u);
  EXPECT_EQ(DialConnection, 0u);
  EXPECT_EQ(DialEntry("Refused with handle", "", "", Notifier), 633u);
  EXPECT_EQ(DialConnection, 0u);
  EXPECT_EQ(FindRasConnection("Refused with handle"), nullptr);  // hung up before returning
  EXPECT_EQ(DialEntry("Broken", "", "", Notifier), 623u);
  EXPECT_EQ(DialEntry("Nowhere", "", "", Notifier), 623u);
  EXPECT_EQ(FindRasConnection("Broken"), nullptr);
  std::lock_guard<std::mutex> lock(notes_.mu);
  EXPECT_TRUE(notes_.calls.empty());
}

TEST_F(Dial, HangUpEntryByNameKeepsTheOwnLine) {
  UsePhonebook(kBook);
  ASSERT_EQ(DialEntry("Office", "", "", Notifier), 0u);
  ASSERT_TRUE(WaitForEnd());
  HRASCONN own = DialConnection;
  EXPECT_TRUE(IsEntryConnected("Home"));
  EXPECT_EQ(HangUpEntry("Home"), 0u);
  EXPECT_FALSE(IsEntryConnected("Home"));
  EXPECT_EQ(DialConnection, own);
  EXPECT_TRUE(IsEntryConnected("Office"));
  // Nothing of that name and no line of our own: nothing to do.
  DialConnection = 0;
  EXPECT_EQ(HangUpEntry(""), 0u);
  // A handle that is gone: the hang-up's own error.
  DialConnection = 0x7FFFFFF0;
  EXPECT_EQ(HangUpEntry(""), kRasErrorInvalidHandle);
  EXPECT_EQ(DialConnection, 0u);
}

TEST_F(Dial, HangUpAllEndsEveryConnection) {
  UsePhonebook(kBook);
  ASSERT_EQ(DialEntry("Office", "", "", Notifier), 0u);
  ASSERT_TRUE(WaitForEnd());
  HangUpAll();
  EXPECT_EQ(DialConnection, 0u);
  for (const char *e : {"Office", "office", "Home"}) EXPECT_FALSE(IsEntryConnected(e)) << e;
}

TEST_F(Dial, OnlySixteenConnectionsAreLookedAt) {
  std::string book;
  for (int i = 0; i < 17; ++i) book += "[Line " + std::to_string(i) + "]\nConnected=1\n";
  UsePhonebook(book);
  EXPECT_TRUE(IsEntryConnected("Line 0"));
  EXPECT_TRUE(IsEntryConnected("Line 15"));
  EXPECT_FALSE(IsEntryConnected("Line 16"));
}

// --- pppd ---
// The real backend against tests/peers/pppd_standin.py, run by its own program named pppd, in a
// network namespace of the test's own where the stand-in's interfaces come and go.

namespace {

constexpr char kSecret[] = "Pw-7f3e-secret";

class PppDial : public Dial {
 protected:
  void SetUp() override {
    Dial::SetUp();
    CreateDir(dir_.file("peers"));
    CreateDir(dir_.file("run"));
    std::filesystem::create_symlink(VELK_PPPD_STANDIN, dir_.file("pppd"));
    setenv("VELK_PPPD", dir_.file("pppd").c_str(), 1);
    setenv("VELK_PPP_PEERS_DIR", dir_.file("peers").c_str(), 1);
    setenv("VELK_PPP_RUN_DIR", dir_.file("run").c_str(), 1);
  }
  void TearDown() override {
    HangUpAll();
    Dial::TearDown();
    unsetenv("VELK_PPP_PEERS_DIR");
    unsetenv("VELK_PPP_RUN_DIR");
  }
  // A peer file; `standin` says what the stand-in does with it.
  void Peer(const std::string &name, const std::string &standin) {
    WriteTestFile(dir_.file("peers/" + name), "# a peer\n#standin " + standin + "\nnoauth\n");
  }
  // The pid in the link's pid file, 0 without one.
  int LinkPid(const std::string &link) {
    return std::atoi(ReadTestFile(dir_.file("run/ppp-" + link + ".pid")).c_str());
  }
  // Starts the stand-in for a link as someone else would.
  std::vector<std::string> StandIn(const std::string &peer, const std::string &link) {
    return {dir_.file("pppd"), "call", peer, "linkname", link, "nodetach"};
  }
  // Waits until the process is gone (reaped or not ours).
  static bool Gone(int pid) {
    for (int i = 0; i < 200; ++i) {
      std::string stat = ReadTestFile("/proc/" + std::to_string(pid) + "/stat");
      if (stat.empty() || stat.find(") Z ") != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
};

// A child of ours that runs Argv under the process id Pid, which must be free (clone3 with
// set_tid: root and Linux 5.5 or later); killed and reaped when it goes. pid() is -1 when it
// could not start, with the reason in error().
class ProcessWithId {
 public:
  ProcessWithId(int Pid, const std::vector<std::string> &Argv) {
    std::vector<char *> args;
    for (const std::string &a : Argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t wanted = Pid;
    clone_args ca{};
    ca.exit_signal = SIGCHLD;
    ca.set_tid = reinterpret_cast<uintptr_t>(&wanted);
    ca.set_tid_size = 1;
    const long r = syscall(SYS_clone3, &ca, sizeof ca);
    if (r == 0) {
      execv(args[0], args.data());
      _exit(127);
    }
    pid_ = r > 0 ? static_cast<int>(r) : -1;
    error_ = r < 0 ? errno : 0;
  }
  ~ProcessWithId() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ProcessWithId(const ProcessWithId &) = delete;
  ProcessWithId &operator=(const ProcessWithId &) = delete;
  int pid() const { return pid_; }
  int error() const { return error_; }

 private:
  int pid_ = -1;
  int error_ = 0;
};

// Whether SIGTERM has been sent to pid: pending there (the stand-in blocks it), or the process
// has ended (the hang-up kills a pppd that does not end on SIGTERM).
bool TermSent(int pid) {
  const std::string status = ReadTestFile("/proc/" + std::to_string(pid) + "/status");
  if (status.empty() || status.find("\nState:\tZ") != std::string::npos) return true;
  for (const std::string key : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
    const size_t at = status.find(key);
    if (at != std::string::npos &&
        (std::stoull(status.substr(at + key.size()), nullptr, 16) >> (SIGTERM - 1)) & 1)
      return true;
  }
  return false;
}

}  // namespace

TEST_F(PppDial, PhonebookIsThePeersFolder) {
  for (const char *name : {"provider", "Office", "office", ".hidden", "with space", "a~"}) Peer(name, "");
  CreateDir(dir_.file("peers/folder"));
  std::vector<std::string> list;
  ASSERT_EQ(GetPhonebookEntries(list), 0u);
  EXPECT_EQ(list, (std::vector<std::string>{"Office", "a~", "office", "provider"}));
  for (int i = 0; i < 100; ++i) Peer("p" + std::to_string(i), "");
  list.clear();
  EXPECT_EQ(GetPhonebookEntries(list), 603u);
  EXPECT_TRUE(list.empty());
}

TEST_F(PppDial, UnavailableWithoutPppdOrPeersFolder) {
  Peer("isp", "");
  struct Case {
    const char *pppd, *peers;
  } cases[] = {{"no-pppd", "peers"}, {"pppd", "no-peers"}};
  for (const Case &c : cases) {
    setenv("VELK_PPPD", dir_.file(c.pppd).c_str(), 1);
    setenv("VELK_PPP_PEERS_DIR", dir_.file(c.peers).c_str(), 1);
    UnloadRasApi();
    std::vector<std::string> list;
    EXPECT_EQ(GetPhonebookEntries(list), 1u) << c.pppd << " " << c.peers;
    EXPECT_EQ(DialEntry("isp", "", "", Notifier), 1u);
    EXPECT_FALSE(IsEntryConnected("isp"));
    EXPECT_EQ(HangUpEntry(""), 0u);
  }
}

TEST_F(PppDial, DialConnectsAndHangsUpWithoutShowingThePassword) {
  if (RerunInNetworkNamespace()) return;
  Peer("isp", std::string("ifname=ppp3 address=10.64.0.3 user=alice password=") + kSecret);
  ASSERT_EQ(DialEntry("isp", "alice", kSecret, Notifier), 0u);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(LastCall(), std::make_pair(uint32_t{RASCS_Connected}, 0u));
  EXPECT_EQ(Scheduler.DialState.load(), 5);
  {
    std::lock_guard<std::mutex> lock(notes_.mu);
    EXPECT_EQ(notes_.calls.front().first, uint32_t{RASCS_OpenPort});
    for (auto id : notes_.threads) EXPECT_NE(id, std::this_thread::get_id());
  }
  EXPECT_TRUE(IsEntryConnected("isp"));
  EXPECT_FALSE(IsEntryConnected("ISP"));
  EXPECT_EQ(ReadTestFile(dir_.file("run/standin-isp.txt")), "auth ok\n");  // it did get the password
  const int pid = LinkPid("isp");
  ASSERT_GT(pid, 0);
  std::string cmdline = ReadTestFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  EXPECT_NE(cmdline.find(" call isp linkname isp nodetach user alice plugin passwordfd.so passwordfd 3"),
            std::string::npos)
      << cmdline;
  EXPECT_EQ(cmdline.find(kSecret), std::string::npos);
  EXPECT_EQ(ReadTestFile("/proc/" + std::to_string(pid) + "/environ").find(kSecret), std::string::npos);

  EXPECT_EQ(HangUpEntry(""), 0u);
  EXPECT_EQ(DialConnection, 0u);
  EXPECT_FALSE(IsEntryConnected("isp"));
  EXPECT_TRUE(Gone(pid));
  EXPECT_EQ(LinkPid("isp"), 0);
  // Hung up by us: no outcome after the connection.
  EXPECT_EQ(LastCall(), std::make_pair(uint32_t{RASCS_Connected}, 0u));
}

TEST_F(PppDial, PppdExitStatusesReachTheNotifierAsRasErrors) {
  struct Case {
    const char *peer, *standin;
    uint32_t error;
  } cases[] = {
      {"wrong-password", "user=alice password=other", 691},
      {"refused-options", "exit=2", 625},
      {"connect-script", "exit=8", 651},
      {"negotiation", "exit=10", 720},
      {"modem-hangup", "exit=16", 629},
      {"peer-dead", "exit=15", 718},
  };
  for (const Case &c : cases) Peer(c.peer, c.standin);
  for (const Case &c : cases) {
    ClearNotes();
    ASSERT_EQ(DialEntry(c.peer, "alice", kSecret, Notifier), 0u) << c.peer;
    ASSERT_TRUE(WaitForEnd()) << c.peer;
    EXPECT_EQ(LastCall().second, c.error) << c.peer;
    EXPECT_EQ(Scheduler.DialState.load(), 2) << c.peer;
    EXPECT_FALSE(IsEntryConnected(c.peer)) << c.peer;
    EXPECT_FALSE(GetRasStatusText(LastCall().first, c.error).empty()) << c.peer;
  }
  EXPECT_EQ(ReadTestFile(dir_.file("run/standin-wrong-password.txt")), "auth refused\n");
  EXPECT_EQ(GetRasStatusText(0, 691),
            "Access was denied because the username and/or password was invalid on the domain.");
  // No such peer, and a name that is not a peer's: nothing starts.
  EXPECT_EQ(DialEntry("nowhere", "", "", Notifier), 623u);
  EXPECT_EQ(DialEntry("../peers/wrong-password", "", "", Notifier), 623u);
}

TEST_F(PppDial, HangUpOneAndAll) {
  if (RerunInNetworkNamespace()) return;
  Peer("ours", "ifname=ppp1 address=10.64.0.1");
  Peer("stubborn", "ifname=ppp2 address=10.64.0.2 ignore-term=1");
  Peer("elsewhere", "ifname=ppp4 address=10.64.0.4");
  // A link started by someone else, found through its pid file.
  ChildProcess other({dir_.file("pppd"), "call", "elsewhere", "linkname", "elsewhere", "nodetach"});
  ASSERT_EQ(DialEntry("ours", "", "", Notifier), 0u);
  ASSERT_TRUE(WaitForEnd());
  const HRASCONN own = DialConnection;
  for (int i = 0; i < 200 && !IsEntryConnected("elsewhere"); ++i) usleep(50000);
  ASSERT_TRUE(IsEntryConnected("elsewhere"));
  EXPECT_EQ(HangUpEntry("elsewhere"), 0u);
  EXPECT_FALSE(IsEntryConnected("elsewhere"));
  EXPECT_EQ(other.Wait(10000) >> 8, 5);  // ended by SIGTERM, as pppd does
  EXPECT_EQ(DialConnection, own);
  EXPECT_TRUE(IsEntryConnected("ours"));

  ClearNotes();
  ASSERT_EQ(DialEntry("stubborn", "", "", Notifier), 0u);
  ASSERT_TRUE(WaitForEnd());
  const int ours = LinkPid("ours"), stubborn = LinkPid("stubborn");
  HangUpAll();
  EXPECT_EQ(DialConnection, 0u);
  for (const char *e : {"ours", "stubborn", "elsewhere"}) EXPECT_FALSE(IsEntryConnected(e)) << e;
  EXPECT_TRUE(Gone(ours));
  EXPECT_TRUE(Gone(stubborn));  // SIGTERM was not enough
  EXPECT_EQ(LinkPid("stubborn"), 0);
}

// A link started elsewhere is hung up through the pid in its pid file: only the pppd that wrote
// the file gets the signal, never a later pppd that was given the same id after the writer
// ended, whether the link was found before that or not, nor a process of another program or a
// user's that is called pppd.
TEST_F(PppDial, HangUpSignalsOnlyThePppdThatWroteThePidFile) {
  Peer("elsewhere", "delay=600000 block-term=1");
  Peer(".decoy", "delay=600000 block-term=1");  // hidden: no phone-book entry
  // Another program called pppd, run as root: the stand-in's script under its interpreter.
  CreateDir(dir_.file("other"));
  std::filesystem::create_symlink(PeersDir() + "/pppd_standin.py", dir_.file("other/pppd"));
  struct Case {
    const char *name;
    bool foundBefore;  // the link was listed while the writer ran
    bool idReused;     // the writer ended and a later pppd runs under its id
    bool signalled;
    bool usersOwn = false;      // the writer runs as a user: the pppd program with a user's rights
    bool otherProgram = false;  // the writer is another program called pppd, run as root
  } cases[] = {
      {"the writer", false, false, true},
      {"the writer, its link found before", true, false, true},
      {"a later pppd under the writer's id", false, true, false},
      {"a later pppd under the id of a link found before", true, true, false},
      {"a user's own pppd", false, false, false, true},
      {"another program called pppd, as root", false, false, false, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = StandIn("elsewhere", "elsewhere");
    if (c.otherProgram) argv[0] = dir_.file("other/pppd");
    if (c.usersOwn) {
      if (geteuid() != 0) continue;  // every process here is a user's
      ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
      ASSERT_EQ(chmod(dir_.file("run").c_str(), 0777), 0);
      unlink(dir_.file("run/ppp-elsewhere.pid").c_str());  // root's, left by a killed writer
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    ChildProcess writer(argv);
    const int id = writer.pid();
    ASSERT_TRUE(WaitUntil([&] { return LinkPid("elsewhere") == id; }));
    if (c.usersOwn || c.otherProgram) {
      EXPECT_EQ(FindRasConnection("elsewhere"), nullptr);
    }
    if (c.foundBefore) {
      ASSERT_NE(FindRasConnection("elsewhere"), nullptr);
    }
    std::unique_ptr<ProcessWithId> later;
    if (c.idReused) {
      // Killed, the writer leaves its pid file behind; the id comes back an hour later.
      const std::string pidFile = dir_.file("run/ppp-elsewhere.pid");
      std::filesystem::last_write_time(pidFile,
                                       std::filesystem::last_write_time(pidFile) - std::chrono::hours(1));
      writer.Kill(SIGKILL);
      ASSERT_NE(writer.Wait(10000), -1);
      later = std::make_unique<ProcessWithId>(id, StandIn(".decoy", "decoy"));
      if (later->pid() < 0)
        GTEST_SKIP() << "a process cannot be started under a chosen id here (clone3 with set_tid needs root "
                        "and Linux 5.5): "
                     << std::strerror(later->error());
      ASSERT_TRUE(WaitUntil([&] { return LinkPid("decoy") == id; }));  // SIGTERM blocked by now
    }
    HangUpAll();
    EXPECT_EQ(TermSent(id), c.signalled);
    later.reset();
    writer.Kill(SIGKILL);
    writer.Wait(10000);
  }
}

// One scheduler run: an event that dials when not connected dials the peer, updates once the
// link is up, and a hang-up event ends the link.
TEST_F(PppDial, SchedulerDialsUpdatesAndHangsUp) {
  if (RerunInNetworkNamespace()) return;
  Peer("isp", std::string("ifname=ppp5 address=10.64.0.5 user=alice password=") + kSecret);
  ScriptedPeer peer(PeerScript().Accept().Http().Send(HttpReply("200 OK", "good 10.64.0.5")).Close());
  TempDir program;
  SetAppDir(program.path());
  CreateDir(program.file("plug-in"));
  WriteTestFile(program.file("plug-in/loop.plg"),
                "[Velk]\nVersion=3.0\n[Updater]\nMethod=GET\nScript=http://127.0.0.1:" +
                    std::to_string(peer.Port()) + "/update?h=<H>\n[Response]\n1=good\n");
  WriteTestFile(program.file("adapters"), "if 9 ppp ppp5\nip 9 10.64.0.5 255.255.255.255\n");
  setenv("VELK_FAKE_ADAPTERS", program.file("adapters").c_str(), 1);
  const TSettings saved = Settings;
  Settings = TSettings{};
  Settings.Log = true;
  Settings.CheckMode = 1;
  Settings.CheckNotPrivate = false;
  std::string reports;
  TServicePolicy policy([&](int, const std::string &text) { reports += text; });
  TServiceScheduler scheduler(policy);
  FreeEvents();
  for (uint8_t kind : {0, 3}) {
    auto *e = new EVENT_DATA{};
    e->Version = 7;
    e->ID = static_cast<uint16_t>(EventList.size());
    e->Enabled = 1;
    e->EventType = kind;
    e->Frequency = 4;
    e->IntervalIndex = 12;
    e->LastResult = -1;
    e->NextTime = Now() - 1.0 / 1440;
    EventList.push_back(e);
  }
  EVENT_DATA &update = *EventList[0], &hangUp = *EventList[1];
  SetField(update.Title, "更新");
  SetField(update.Service, "loop");
  SetField(update.Host, "www");
  update.DialMode = 2;
  SetField(update.CommandLine, "isp");
  SetField(update.DialUser, "alice");
  SetField(update.DialPassword, kSecret);
  SetField(hangUp.Title, "切断");
  ServicePhase = 0;
  Scheduler.IPCheckCountdown = 600;
  Scheduler.PingCountdown = 600;

  std::string cmdline, environment;
  int pid = 0;
  for (int i = 0; i < 40 && hangUp.LastResult == -1; ++i) {
    // Ticks come every 5 seconds; the stand-in needs less than that to connect.
    for (int w = 0; w < 400 && Scheduler.DialState == 1; ++w) usleep(50000);
    if (Scheduler.DialState == 5 && pid == 0) {
      pid = LinkPid("isp");
      cmdline = ReadTestFile("/proc/" + std::to_string(pid) + "/cmdline");
      environment = ReadTestFile("/proc/" + std::to_string(pid) + "/environ");
    }
    scheduler.Tick();
  }
  EXPECT_EQ(+update.LastResult, 1);
  EXPECT_EQ(+hangUp.LastResult, 0);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(Gone(pid));
  EXPECT_FALSE(IsEntryConnected("isp"));
  EXPECT_EQ(DialConnection, 0u);
  EXPECT_TRUE(peer.Finish());
  EXPECT_NE(peer.Received(1).find("GET /update?h=www "), std::string::npos);
  const std::string log = ReadTestFile(program.file("log/events.log"));
  EXPECT_NE(log.find("切断処理を実行しました"), std::string::npos);
  EXPECT_NE(cmdline.find("alice"), std::string::npos);
  for (const std::string &text :
       {cmdline, environment, log, ReadTestFile(program.file("log/id000000.log")), reports})
    EXPECT_EQ(text.find(kSecret), std::string::npos);

  FreeEvents();
  ServicePhase = -1;
  Scheduler.DialState = 0;
  Settings = saved;
  unsetenv("VELK_FAKE_ADAPTERS");
}

TEST(PppPidFile, Parsing) {
  struct Case {
    const char *text;
    bool ok;
    int pid;
    const char *ifname;
  } cases[] = {
      {"1234\n", true, 1234, ""},
      {"1234\nppp0\n", true, 1234, "ppp0"},
      {"1234\nppp0", true, 1234, "ppp0"},
      {"1234\n../../etc\n", true, 1234, ""},
      {"1234\nname-far-too-long0\n", true, 1234, ""},
      {"1234\nabcdefghijklmno\n", true, 1234, "abcdefghijklmno"},  // the longest name the kernel takes
      {"1234\nabcdefghijklmnop\n", true, 1234, ""},
      {"1234567890\n", true, 1234567890, ""},
      {"", false, 0, ""},
      {"0\nppp0\n", false, 0, ""},
      {"-5\n", false, 0, ""},
      {"12x\n", false, 0, ""},
      {"2147483648\n", false, 0, ""},
  };
  for (const Case &c : cases) {
    int pid = -1;
    std::string ifname = "before";
    EXPECT_EQ(PppParsePidFile(c.text, pid, ifname), c.ok) << c.text;
    EXPECT_EQ(pid, c.pid) << c.text;
    EXPECT_EQ(ifname, c.ifname) << c.text;
  }
}
