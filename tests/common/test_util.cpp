/*
 * Helpers that tests build on: temporary directories, byte-exact file reads and writes, iconv
 * conversions between Japanese encodings, paths from the environment, spawned child processes,
 * polling waits, recording scripts in place of shutdown commands and systemctl, a Unix-socket log
 * collector and a pseudo-terminal. The process environment is the state they share.
 * ShutdownRecorder changes variables in it, and ChildProcess copies it when the child is spawned.
 * A recorder must therefore exist before the ChildProcess whose commands it should catch.
 */
#include "tests/common/test_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <iconv.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Read by ChildProcess to pass the current environment on to the child.
extern char **environ;

namespace {

// An unset or empty TMPDIR falls back to /tmp.
std::string TempBase() {
  const char *base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

}  // namespace

TempDir::TempDir() : TempDir(TempBase()) {}

TempDir::TempDir(const std::string &parent) {
  // mkdtemp replaces the six X's in the buffer itself and creates the directory, so path_ takes
  // the final name from tmpl.
  std::string tmpl = parent + "/velk-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when the directory is already gone.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

void WriteTestFile(const std::string &path, std::string_view bytes) {
  // Truncation makes the file hold exactly these bytes. If the open fails, the write does nothing
  // and nothing is reported.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadTestFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

static std::string Convert(std::string_view in, const char *to, const char *from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  // Room for four output bytes per input byte plus 16, e.g. 28 bytes for a 3-byte input. Output
  // that needs more makes iconv fail, and that throws below.
  std::string out(in.size() * 4 + 16, '\0');
  // iconv takes a non-const pointer that it only advances over the input.
  char *inp = const_cast<char *>(in.data());
  size_t inleft = in.size();
  char *outp = out.data();
  size_t outleft = out.size();
  size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
  // Closed before the check, so the descriptor is released on the failing path too.
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) throw std::runtime_error("iconv failed");
  // outleft is the unused tail. With 28 bytes reserved and 22 left, the result keeps 6.
  out.resize(out.size() - outleft);
  return out;
}

std::string ToSjis(std::string_view utf8) { return Convert(utf8, "CP932", "UTF-8"); }
std::string ToUtf8(std::string_view sjis) { return Convert(sjis, "UTF-8", "CP932"); }
std::string ToEuc(std::string_view utf8) { return Convert(utf8, "EUC-JP", "UTF-8"); }
std::string Iso2022JpToUtf8(std::string_view jis) { return Convert(jis, "UTF-8", "ISO-2022-JP"); }

static std::string EnvOr(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string ProgramDirForTests() { return EnvOr("VELK_PROGRAM_DIR", VELK_DEFAULT_PROGRAM_DIR); }
std::string PeersDir() { return EnvOr("VELK_PEERS_DIR", VELK_DEFAULT_PEERS_DIR); }
std::string SourceDir() { return EnvOr("VELK_SOURCE_DIR", VELK_DEFAULT_SOURCE_DIR); }

int FreeTcpPort() {
  // Port 0 lets the kernel choose a port, and getsockname reads back which one it chose. Closing
  // the socket frees the port again.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv) {
  std::vector<char *> args;
  // args points into the caller's strings and envStore's strings, which live until posix_spawnp
  // has copied them.
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char **e = environ; *e; ++e) envStore.emplace_back(*e);
  for (const auto &e : extraEnv) envStore.push_back(e);
  std::vector<char *> env;
  for (auto &e : envStore) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0)
    throw std::runtime_error("cannot start " + argv[0]);
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  // Only a child not yet reaped is signalled. It gets SIGTERM and 3 s to exit, then SIGKILL and
  // another 3 s.
  if (pid_ > 0 && status_ == -1) {
    kill(pid_, SIGTERM);
    if (Wait(3000) == -1) {
      kill(pid_, SIGKILL);
      Wait(3000);
    }
  }
}

int ChildProcess::Wait(int timeoutMs) {
  // After a successful waitpid the pid may not be waited for again, so later calls return the
  // stored status.
  if (status_ != -1) return status_;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int st = 0;
    // WNOHANG makes each poll return at once. A timeout of 0 checks once and then returns -1.
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = st;
      return st;
    }
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::Kill(int sig) {
  // After reaping nothing is sent, so a pid the system has reused is never signalled.
  if (pid_ > 0 && status_ == -1) kill(pid_, sig);
}

bool WaitForPort(int port, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    // A fresh socket for every attempt, retried every 20 ms until the deadline.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int r = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    close(s);
    if (r == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool WaitUntil(const std::function<bool()> &Cond, int Ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (std::chrono::steady_clock::now() < end) {
    if (Cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more check after the deadline, so a condition that became true during the last sleep still
  // counts.
  return Cond();
}

ShutdownRecorder::ShutdownRecorder() {
  // Creates the record file empty before any command can append to it.
  Clear();
  const std::string script = dir_.file("rec.sh");
  WriteTestFile(script, "#!/bin/sh\necho \"$*\" >> \"$RECORD_FILE\"\nexit \"${RECORD_RC:-0}\"\n");
  if (chmod(script.c_str(), 0755) != 0) throw std::runtime_error("chmod failed");
  // Overwrites any value already set. RECORD_RC is cleared so the script exits 0 unless a test
  // sets it.
  setenv("VELK_SHUTDOWN_COMMAND", script.c_str(), 1);
  setenv("RECORD_FILE", dir_.file("record").c_str(), 1);
  unsetenv("RECORD_RC");
}

// The variable is redirected rather than unset, so later code cannot fall back to a real command.
ShutdownRecorder::~ShutdownRecorder() { setenv("VELK_SHUTDOWN_COMMAND", "/nonexistent/velk-recorder", 1); }

std::string ShutdownRecorder::Recorded() const { return ReadTestFile(dir_.file("record")); }

void ShutdownRecorder::Clear() const { WriteTestFile(dir_.file("record"), ""); }

void WriteFakeSystemctl(const std::string &Path) {
  WriteTestFile(Path,
                "#!/bin/sh\n"
                "d=\"$(dirname \"$0\")\"\n"
                "echo \"$*\" >> \"$d/calls\"\n"
                "if [ \"$1\" = is-active ]; then\n"
                "  n=$(cat \"$d/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$d/count\"\n"
                "  sed -n \"${n}p\" \"$d/states\"\n"
                "fi\n"
                "[ \"$1\" != start ] || exit \"$(cat \"$d/start-status\" 2>/dev/null || echo 0)\"\n");
  if (chmod(Path.c_str(), 0755) != 0) throw std::runtime_error("chmod failed");
}

// --- log socket ---

LogSocket::LogSocket(const std::string &Path, bool Stream) : stream_(Stream) {
  // Non-blocking, so Messages drains what is queued and returns instead of waiting.
  fd_ = ::socket(AF_UNIX, (Stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, which addr{} already provides. A path as long as
  // the field is refused.
  if (fd_ < 0 || Path.size() >= sizeof addr.sun_path) throw std::runtime_error("no log socket");
  std::memcpy(addr.sun_path, Path.data(), Path.size());
  if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      (Stream && ::listen(fd_, 16) != 0))
    throw std::runtime_error("cannot bind the log socket " + Path);
}

LogSocket::~LogSocket() {
  if (peer_ >= 0) ::close(peer_);
  ::close(fd_);
}

const std::vector<std::string> &LogSocket::Messages() {
  char buf[8192];
  if (!stream_) {
    // Each datagram becomes one message. recv returns -1 once the queue is empty.
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) >= 0;)
      messages_.emplace_back(buf, static_cast<size_t>(n));
    return messages_;
  }
  // Each sender connects anew: read every connection to its end.
  for (;;) {
    // A stream takes the next pending connection whenever none is held. No pending connection ends
    // the loop.
    if (peer_ < 0) peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer_ < 0) break;
    ssize_t n = ::recv(peer_, buf, sizeof buf, 0);
    if (n > 0) {
      // partial_ keeps an unterminated tail across reads, calls and connections until a NUL
      // completes it.
      partial_.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = partial_.find('\0')) != std::string::npos; partial_.erase(0, end + 1))
        messages_.push_back(partial_.substr(0, end));
      continue;
    }
    // No data yet keeps the connection for the next call. End of stream or any other error closes
    // it, and the loop accepts the next one.
    if (n < 0 && errno == EAGAIN) break;
    ::close(peer_);
    peer_ = -1;
  }
  return messages_;
}

// --- terminal ---

Terminal::Terminal() {
  // The slave side can only be opened after grantpt and unlockpt succeed.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
  name_ = ::ptsname(master_);
  // Held open here too, so that what the program wrote stays readable after it has ended.
  slave_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Terminal::~Terminal() {
  ::close(slave_);
  ::close(master_);
}

const std::string &Terminal::Shown() {
  char buf[4096];
  // Each call appends what has arrived since the last one. The loop ends when read returns -1 on
  // an empty non-blocking master.
  for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) shown_.append(buf, static_cast<size_t>(n));
  return shown_;
}
