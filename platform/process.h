// Starting programs: no shell, a session of their own, no inherited descriptors,
// a timed wait, a forced end, and reaping so that no zombie stays behind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits a command line the way Windows programs split theirs. The program name ends at the
// first blank or, when it starts with '"', at the next '"' (backslashes are plain there).
// Then, for every other argument: blanks (space, tab) separate arguments outside quotes;
// 2n backslashes before '"' give n backslashes and the quote opens or closes quoting;
// 2n+1 backslashes before '"' give n backslashes and a literal '"'; other backslashes are
// plain; inside quotes '""' gives a literal '"'. Shift-JIS double-byte characters are kept
// whole, so a trail byte 0x5C is never taken for a backslash. Leading blanks are skipped.
std::vector<std::string> SplitCommandLine(std::string_view cmdLine);

// Shift-JIS text to the system's encoding (UTF-8) for names and arguments handed to the
// system; bytes that do not convert are passed as they are.
std::string SjisToSystem(std::string_view sjis);

// Starts argv[0] without a shell: looked up in PATH when it holds no '/', else taken as a
// path relative to this process's folder. The program gets a new session (and so a new
// process group), standard input, output and error on /dev/null, no other descriptor, default
// signal handling and an empty signal mask, this process's environment, and curDir as its
// folder when given. When passFd is a descriptor of ours, the program gets it as descriptor 3.
// Returns the process id, or -1 with errno set when it could not start.
int StartProgram(const std::vector<std::string> &argv, const char *curDir, int passFd = -1);

// Waits up to timeoutMs for the program to end; when it ended it is reaped and true is
// returned, with its exit code in *exitCode (-1 when a signal ended it).
bool WaitProgram(int pid, unsigned timeoutMs, int *exitCode = nullptr);

// Ends the program and everything in its process group (SIGKILL), and reaps it.
void KillProgram(int pid);

// A handle on one process (a pidfd, close-on-exec): what is sent through it reaches that
// process or nobody, never a later process that has been given the same id. -1 with errno set
// when there is no such process or the kernel has no process handles.
int OpenProcessHandle(int pid);
// Sends sig through the handle (0: only asks whether the process is still there). 0, or -1
// with errno set (ESRCH once the process has ended and been reaped).
int SignalProcessHandle(int handle, int sig);

// Leaves a started program to run on its own. A thread of ours waits for it and reaps it
// when it ends; should no thread be available, it is reaped by a later StartProgram.
void DetachProgram(int pid);
