/*
 * Tests the engine's Ping and the ICMP socket layer beneath it, first on the host's own loopback
 * and then inside throwaway network namespaces. A namespace case forks a child that unshares its
 * network, brings lo up, sets VELK_ICMP to the mode under test and procfs switches, and may spawn
 * a Python peer that answers echo requests with a chosen ICMP error. The child sends one line of
 * text back through a pipe. A "SKIP " prefix on that line turns into a skipped test, and otherwise
 * the line is "result|text" from PingLine, which the parameterized test splits and checks.
 */
#include "engine/icmp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/icmp.h"
#include "tests/common/test_util.h"

// Passed to posix_spawn so the peer inherits the environment, including a VELK_ICMP that the body
// set just before.
extern char **environ;

namespace {

bool EndsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Sets a variable, or removes it when value is null, for its scope. On destruction it restores the
// earlier value, or removes the variable if it had none.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = std::getenv(name);
    // had_ is kept apart from old_ so that a variable that was set but empty is restored rather
    // than removed.
    if (old) old_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Built by InNetworkNamespace: skipped is true when the child's text starts with "SKIP ", and
// skipReason is the rest of that text.
struct NsOutcome {
  bool skipped = false;
  std::string skipReason;
  std::string output;  // what the body wrote
};

// Failures to open or write are ignored, so a switch that cannot be set shows up only in the
// result of the test that needed it.
void WriteProc(const char *path, const char *value) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = write(fd, value, std::strlen(value));
  (void)n;
  close(fd);
}

// A new namespace starts with lo down. Its flags are read and then written back with UP and
// RUNNING added, and the function fails if either ioctl fails.
bool LoopbackUp() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq req{};
  std::strcpy(req.ifr_name, "lo");
  bool ok = ioctl(s, SIOCGIFFLAGS, &req) == 0;
  req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
  ok = ok && ioctl(s, SIOCSIFFLAGS, &req) == 0;
  close(s);
  return ok;
}

// Runs body in a helper process inside a network namespace of its own, with only the loopback
// interface up: nothing it sends can leave this machine. The body's text comes back.
NsOutcome InNetworkNamespace(const std::function<std::string()> &body) {
  NsOutcome out;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    out.skipped = true;
    out.skipReason = "pipe failed";
    return out;
  }
  // Only the child unshares, so the test process itself keeps the host's network.
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string text;
    if (unshare(CLONE_NEWNET) != 0) {
      text = std::string("SKIP unshare(CLONE_NEWNET): ") + std::strerror(errno);
    } else if (!LoopbackUp()) {
      text = "SKIP cannot bring up lo in the namespace";
    } else {
      text = body();
    }
    ssize_t n = write(fds[1], text.data(), text.size());
    (void)n;
    // _exit skips atexit handlers and static destructors, so test-framework teardown never runs in
    // the child.
    _exit(0);
  }
  // The parent must close its write end, or the read loop below would never see end of file after
  // the child exits.
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.output.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The prefix "SKIP " is five characters, hence substr(5).
  if (out.output.rfind("SKIP ", 0) == 0) {
    out.skipped = true;
    out.skipReason = out.output.substr(5);
  }
  return out;
}

// A peer started inside the namespace; it prints "ready" once it listens.
class Peer {
 public:
  // The peer's stdout is the pipe. The constructor waits up to 10 s for its first output, and
  // ready_ is true only if that output starts with "ready". If the pipe or the spawn fails, ready_
  // stays false.
  explicit Peer(const std::vector<std::string> &argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn does not search PATH, so argv[0] must be a full path.
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent's copy of the write end is closed so that only the peer holds it.
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char buf[16] = {};
    if (pid_ > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], buf, sizeof buf - 1) > 0)
      ready_ = std::strncmp(buf, "ready", 5) == 0;
    out_ = fds[0];  // kept open while the peer runs: it may still be writing
  }
  // SIGKILL and a reap mean the peer never outlives the body that started it.
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool ready_ = false;
};

// Gives "result|text". The parent splits at the first '|', and the numeric result never contains
// one.
std::string PingLine(const std::string &host) {
  std::string text;
  int32_t r = Ping(host, text);
  return std::to_string(r) + "|" + text;
}

// The scripted peer; found beside this source file when the build's variable did not arrive.
std::string ErrorPeer() {
  // When PeersDir() returns empty, the fallback is the ../peers directory beside this source file.
  std::string dir = PeersDir();
  if (dir.empty()) {
    std::string here = __FILE__;
    dir = here.substr(0, here.rfind('/')) + "/../peers";
  }
  return dir + "/icmp_error_peer.py";
}

// Allows ICMP datagram sockets in the namespace (they are off by default).
void AllowDatagramSockets() { WriteProc("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"); }

}  // namespace

TEST(Ping, LoopbackAnswers) {
  std::string text;
  ASSERT_EQ(Ping("127.0.0.1", text), 0) << text;
  EXPECT_EQ(text.rfind(" [127.0.0.1] ", 0), 0u) << text;
  EXPECT_TRUE(EndsWith(text, "ms")) << text;
  std::string rtt = text.substr(13, text.size() - 15);
  EXPECT_FALSE(rtt.empty());
  EXPECT_EQ(rtt.find_first_not_of("0123456789"), std::string::npos) << text;
}

TEST(Ping, TheUnspecifiedAddressIsNoAnswer) {
  // Linux would deliver an echo to 0.0.0.0 to this machine itself.
  for (const char *host : {"0.0.0.0", "0"}) {
    std::string text;
    EXPECT_EQ(Ping(host, text), 1) << host;
    EXPECT_EQ(text, " [0.0.0.0] Timeout.") << host;
  }
}

TEST(Ping, WithoutIcmpGivesThree) {
  ScopedEnv env("VELK_ICMP", "unavailable");
  // Starting with "old" shows that Ping replaces the text instead of appending to it.
  std::string text = "old";
  EXPECT_EQ(Ping("127.0.0.1", text), 3);
  EXPECT_EQ(text, "ICMP not support.");
}

// One namespace scenario. An empty mode still sets VELK_ICMP, to an empty value.
struct NsCase {
  const char *name;
  const char *mode;  // VELK_ICMP in the namespace
  const char *host;
  int errorType;  // >= 0: a peer answers echo requests to host with this ICMP error
  int errorCode;
  bool silent;  // the namespace's kernel does not answer echo requests
  int32_t result;
  const char *prefix;  // expected start of the text
  const char *suffix;  // expected end of the text
};

class PingInNamespace : public testing::TestWithParam<NsCase> {};

TEST_P(PingInNamespace, Result) {
  const NsCase &c = GetParam();
  // Resolved here, in the test process, before forking.
  std::string peer = ErrorPeer();
  NsOutcome o = InNetworkNamespace([&]() -> std::string {
    setenv("VELK_ICMP", c.mode, 1);
    AllowDatagramSockets();
    if (c.silent) WriteProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1");
    if (c.errorType >= 0) {
      // The kernel's own echo replies are turned off so that the peer's ICMP error is the only
      // answer Ping sees.
      WriteProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1");
      Peer p({"/usr/bin/python3", peer, c.host, std::to_string(c.errorType), std::to_string(c.errorCode)});
      // This text has no '|', so the assertion below fails and shows it.
      if (!p.ready()) return "peer did not start";
      return PingLine(c.host);
    }
    return PingLine(c.host);
  });
  if (o.skipped) GTEST_SKIP() << "no network namespace can be made here: " << o.skipReason;
  size_t bar = o.output.find('|');
  ASSERT_NE(bar, std::string::npos) << o.output;
  int32_t result = std::atoi(o.output.substr(0, bar).c_str());
  std::string text = o.output.substr(bar + 1);
  // An expected result of 11001 or more accepts any code from 11001 to 11004, since name lookup
  // failures are not pinned to one code here.
  if (c.result >= 11001)
    EXPECT_TRUE(result >= 11001 && result <= 11004) << result << " " << text;
  else
    EXPECT_EQ(result, c.result) << text;
  EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
  EXPECT_TRUE(EndsWith(text, c.suffix)) << text;
}

// Each case's name becomes the test's name. Error replies from a peer are expected to give result
// 1 with a timeout text, the same as silence.
INSTANTIATE_TEST_SUITE_P(
    Cases, PingInNamespace,
    testing::Values(
        NsCase{"DatagramAnswer", "datagram", "127.0.0.1", -1, 0, false, 0, " [127.0.0.1] ", "ms"},
        NsCase{"RawAnswer", "raw", "127.0.0.1", -1, 0, false, 0, " [127.0.0.1] ", "ms"},
        NsCase{"SilentHost", "", "127.0.0.1", -1, 0, true, 1, " [127.0.0.1] Timeout.", "] Timeout."},
        NsCase{"NoRoute", "", "10.255.0.1", -1, 0, false, 1, " [10.255.0.1] Timeout.", "] Timeout."},
        NsCase{"RawHostUnreachable", "raw", "127.0.0.9", 3, 1, false, 1, " [127.0.0.9] ", "] Timeout."},
        NsCase{"RawTimeExceeded", "raw", "127.0.0.9", 11, 0, false, 1, " [127.0.0.9] ", "] Timeout."},
        NsCase{"DatagramHostUnreachable", "datagram", "127.0.0.9", 3, 1, false, 1, " [127.0.0.9] ",
               "] Timeout."},
        NsCase{"DatagramTimeExceeded", "datagram", "127.0.0.9", 11, 0, false, 1, " [127.0.0.9] ",
               "] Timeout."},
        NsCase{"NameAnswers", "", "localhost", -1, 0, false, 0, "localhost [127.0.0.1] ", "ms"},
        NsCase{"Broadcast", "", "255.255.255.255", -1, 0, false, 4, "", " Unknown."},
        NsCase{"UnresolvableName", "", "no-such-host.invalid", -1, 0, false, 11001, " [] Error.",
               " [] Error."},
        NsCase{"UnresolvableNameWithoutIcmp", "unavailable", "no-such-host.invalid", -1, 0, false, 11001,
               " [] Error.", " [] Error."},
        NsCase{"ResolvableNameWithoutIcmp", "unavailable", "localhost", -1, 0, false, 3, "ICMP not support.",
               "ICMP not support."}),
    [](const testing::TestParamInfo<NsCase> &i) { return std::string(i.param.name); });

// The socket layer reports an ICMP error as a reply with its status, as the system's API does;
// Ping above is what decides that such a reply is no answer.
TEST(IcmpEcho, ErrorRepliesCarryTheirStatus) {
  // For each mode, an ICMP error type and code, and the status the socket layer should report for
  // it.
  struct Case {
    const char *mode;
    int type, code;
    uint32_t status;
  } cases[] = {{"raw", 3, 1, kIpDestHostUnreachable},
               {"raw", 11, 0, kIpTtlExpiredTransit},
               {"datagram", 3, 0, kIpDestNetUnreachable},
               {"datagram", 11, 0, kIpTtlExpiredTransit}};
  std::string peer = ErrorPeer();
  for (const Case &c : cases) {
    NsOutcome o = InNetworkNamespace([&]() -> std::string {
      setenv("VELK_ICMP", c.mode, 1);
      AllowDatagramSockets();
      WriteProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1");
      Peer p({"/usr/bin/python3", peer, "127.0.0.9", std::to_string(c.type), std::to_string(c.code)});
      if (!p.ready()) return "peer did not start";
      IcmpPort *port = IcmpCreateFile();
      if (!port) return "no port";
      uint8_t data[16];
      std::memset(data, 0xAA, sizeof data);
      IP_OPTION_INFORMATION opt{};
      opt.Ttl = 64;
      alignas(ICMP_ECHO_REPLY) uint8_t block[44] = {};
      // The expected output "1 <status>" means the error counts as one reply, whose Status carries
      // the error.
      uint32_t n = IcmpSendEcho(port, inet_addr("127.0.0.9"), data, 16, &opt, block, sizeof block, 1000);
      IcmpCloseHandle(port);
      ICMP_ECHO_REPLY r;
      std::memcpy(&r, block, sizeof r);
      return std::to_string(n) + " " + std::to_string(r.Status);
    });
    if (o.skipped) GTEST_SKIP() << "no network namespace can be made here: " << o.skipReason;
    EXPECT_EQ(o.output, "1 " + std::to_string(c.status)) << c.mode << " type " << c.type;
  }
}

TEST(IcmpEcho, EchoedDataComeBack) {
  IcmpPort *port = IcmpCreateFile();
  ASSERT_NE(port, nullptr);
  uint8_t data[16];
  std::memset(data, 0xAA, sizeof data);
  IP_OPTION_INFORMATION opt{};
  opt.Ttl = 64;
  alignas(ICMP_ECHO_REPLY) uint8_t block[44] = {};
  // The 1000 is the same timeout in milliseconds as above, and the expected return value is one
  // reply.
  ASSERT_EQ(IcmpSendEcho(port, inet_addr("127.0.0.1"), data, 16, &opt, block, sizeof block, 1000), 1u);
  IcmpCloseHandle(port);
  ICMP_ECHO_REPLY r;
  std::memcpy(&r, block, sizeof r);
  EXPECT_EQ(r.Status, kIpSuccess);
  EXPECT_EQ(r.Address, inet_addr("127.0.0.1"));
  EXPECT_EQ(r.DataSize, 16);
  // r.Data is used here as an offset from the start of block, where the echoed payload must match
  // the 16 bytes sent.
  EXPECT_EQ(std::memcmp(block + r.Data, data, 16), 0);
}
