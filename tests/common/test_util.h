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
