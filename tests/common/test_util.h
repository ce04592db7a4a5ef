// Helpers shared by the test programs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A fresh directory under $TMPDIR, removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  // Made in `parent` in place of $TMPDIR.
  explicit TempDir(const std::string &parent);
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  // path() + "/" + name
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

void WriteTestFile(const std::string &path, std::string_view bytes);
std::string ReadTestFile(const std::string &path);  // "" when missing
// UTF-8 text to Shift-JIS (CP932) through iconv, for building fixtures.
std::string ToSjis(std::string_view utf8);
std::string ToUtf8(std::string_view sjis);
std::string ToEuc(std::string_view utf8);
std::string Iso2022JpToUtf8(std::string_view jis);

// Environment variables the build hands to every test.
std::string ProgramDirForTests();  // VELK_PROGRAM_DIR
std::string PeersDir();            // VELK_PEERS_DIR
std::string SourceDir();           // VELK_SOURCE_DIR

// A free TCP port on 127.0.0.1 (bound and released; good enough for a test peer).
int FreeTcpPort();

// A child process (argv[0] looked up in PATH) ended with SIGTERM and reaped at destruction.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;
  int pid() const { return pid_; }
  // Waits up to timeoutMs for the process to exit; returns its wait status, or -1 on time-out.
  int Wait(int timeoutMs);
  void Kill(int sig);

 private:
  int pid_ = -1;
  int status_ = -1;
};

// A system log of the test: a Unix socket bound at Path (datagrams, or a stream whose messages
// end with a NUL byte, as syslog(3) sends them) that keeps every message it receives.
class LogSocket {
 public:
  explicit LogSocket(const std::string &Path, bool Stream = false);
  ~LogSocket();
  LogSocket(const LogSocket &) = delete;
  LogSocket &operator=(const LogSocket &) = delete;
  // The messages received so far, in order.
  const std::vector<std::string> &Messages();

 private:
  int fd_ = -1;
  int peer_ = -1;  // the accepted connection of a stream socket
  bool stream_;
  std::string partial_;
  std::vector<std::string> messages_;
};

// A pseudo-terminal: a program given Name() as its output writes to a terminal, and Shown()
// is what it has written there so far (line breaks as the terminal sends them, CR LF).
class Terminal {
 public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;
  const std::string &Name() const { return name_; }
  const std::string &Shown();

 private:
  int master_ = -1, slave_ = -1;
  std::string name_, shown_;
};

// Waits until something accepts connections on 127.0.0.1:port (true) or the time runs out.
bool WaitForPort(int port, int timeoutMs);

// Asks Cond every 10 ms until it holds (true) or Ms milliseconds have passed (its last answer).
bool WaitUntil(const std::function<bool()> &Cond, int Ms = 5000);

// A recording command in place of every shutdown and log-off command: while it lives,
// VELK_SHUTDOWN_COMMAND names a script that appends its arguments as one line to a file and
// exits with $RECORD_RC (default 0). Afterwards the variable names a program that does not
// exist, so that no test can ever stop this machine.
class ShutdownRecorder {
 public:
  ShutdownRecorder();
  ~ShutdownRecorder();
  ShutdownRecorder(const ShutdownRecorder &) = delete;
  ShutdownRecorder &operator=(const ShutdownRecorder &) = delete;
  std::string Recorded() const;
  void Clear() const;

 private:
  TempDir dir_;
};

// Writes a stand-in for systemctl at Path: it appends its arguments as one line to "calls"
// beside it, answers the n-th "is-active" with line n of "states" there, and ends "start" with
// the status in "start-status" (default 0).
void WriteFakeSystemctl(const std::string &Path);
