// Running the test service (velk_test_service, beside the test programs) as a child process.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The test service's path.
std::string TestServiceProgram();

struct RunResult {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string out, err;
};
// Runs a program to its end with extra environment entries, capturing stdout and stderr.
RunResult RunProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env);

// Polls until done() holds or about ten seconds have passed.
bool WaitFor(const std::function<bool()> &done);

// The states of the status file's lines, in order.
std::vector<unsigned> StatusStates(const std::string &statusFile);
// The status file's lines.
std::vector<std::string> StatusLines(const std::string &statusFile);
