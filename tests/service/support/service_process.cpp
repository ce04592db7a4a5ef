/*
 * Support code for the service tests: it finds the test service binary, runs a program to its end
 * with stdout and stderr captured, polls a condition under a time limit, and reads the status file
 * a service writes. RunProgram spawns the child with the current environment plus extra entries,
 * sends its output to files in a temporary directory, waits for it and reads those files back.
 * StatusStates builds on StatusLines and keeps the number after " state=" from each line that has
 * one.
 */
#include "tests/service/support/service_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/file.h"
#include "tests/common/test_util.h"

// The child's environment is built from this array, so it inherits everything the test process
// has.
extern char **environ;

std::string TestServiceProgram() { return ProgramDir() + "velk_test_service"; }

RunResult RunProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
  TempDir dir;
  std::vector<char *> args;
  // These pointers point into the caller's strings, which stay alive until posix_spawn has
  // returned.
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char **e = environ; *e; ++e) envStore.emplace_back(*e);
  envStore.insert(envStore.end(), env.begin(), env.end());
  std::vector<char *> envp;
  for (auto &e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string out = dir.file("out"), err = dir.file("err");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  // posix_spawn does no PATH search, so argv[0] must be a usable path. It returns an error number
  // instead of setting errno.
  int e = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  // This blocks with no timeout, so a child that never ends hangs the test.
  waitpid(pid, &status, 0);
  RunResult r;
  // A child killed by a signal has no exit status, so it is reported as -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadTestFile(out);
  r.err = ReadTestFile(err);
  return r;
}

bool WaitFor(const std::function<bool()> &done) {
  // 2000 polls at 5 ms each is about ten seconds, plus the time done() itself takes.
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A last check after the loop counts a condition that comes true during the final sleep.
  return done();
}

std::vector<std::string> StatusLines(const std::string &statusFile) {
  std::vector<std::string> lines;
  std::istringstream in(ReadTestFile(statusFile));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<unsigned> StatusStates(const std::string &statusFile) {
  std::vector<unsigned> states;
  for (const auto &line : StatusLines(statusFile)) {
    auto p = line.find(" state=");
    // p + 7 skips the seven characters of " state=". stoul stops at the next space, so "VelkTest
    // state=4 accepted=3" gives 4.
    if (p != std::string::npos) states.push_back(static_cast<unsigned>(std::stoul(line.substr(p + 7))));
  }
  return states;
}
