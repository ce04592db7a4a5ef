/*
 * Starts, waits for, kills and detaches child programs through posix_spawn and waitpid, and turns
 * a Windows-style Shift-JIS command line into an argument vector for them. SplitCommandLine and
 * SjisToSystem prepare argv; StartProgram spawns it and returns the pid, which WaitProgram,
 * KillProgram or DetachProgram then takes over. Each of those three reaps the child once it ends.
 * A detach that cannot get a thread puts the pid in a shared, mutex-guarded list, and the next
 * StartProgram polls that list with WNOHANG.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

// The environment handed unchanged to every spawned program.
extern char **environ;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// True for a lead byte of a Shift-JIS double-byte character; the byte after it is its trail byte,
// whatever its value.
bool IsLead(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 0x81 && u <= 0x9F) || (u >= 0xE0 && u <= 0xFC);
}

// Programs that outlived their thread-less detach; reaped at the next start.
std::mutex g_leftoverMutex;
std::vector<int> g_leftovers;

// Drops each pid that ends now or is no longer our child (ECHILD: reaped elsewhere); the rest stay
// for a later call. Never blocks.
void ReapLeftovers() {
  std::lock_guard<std::mutex> lock(g_leftoverMutex);
  std::erase_if(g_leftovers, [](int pid) {
    int st;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

// Waits until the child ends and retries when a signal interrupts the wait; any other failure ends
// the wait with *status left at 0.
void ReapBlocking(int pid, int *status) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (status) *status = st;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0, n = s.size();
  while (i < n && IsBlank(s[i])) ++i;
  if (i >= n) return out;

  std::string prog;
  // Copies one character: both bytes of a Shift-JIS pair, or one byte; a lead byte at the very end
  // is copied alone.
  auto takeChar = [&](std::string &dst) {
    if (IsLead(s[i]) && i + 1 < n) {
      dst.append(s.substr(i, 2));
      i += 2;
    } else {
      dst += s[i++];
    }
  };
  // A quoted program name runs to the next quote with no escapes; an unclosed quote takes the rest
  // of the line.
  if (s[i] == '"') {
    ++i;
    while (i < n && s[i] != '"') takeChar(prog);
    if (i < n) ++i;
  } else {
    while (i < n && !IsBlank(s[i])) takeChar(prog);
  }
  out.push_back(std::move(prog));

  for (;;) {
    while (i < n && IsBlank(s[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = s[i];
      if (!quoted && IsBlank(c)) break;
      // Example: three backslashes then a quote give one backslash and a literal quote; two give
      // one backslash and leave the quote to toggle quoting.
      if (c == '\\') {
        size_t j = i;
        while (j < n && s[j] == '\\') ++j;
        size_t count = j - i;
        if (j < n && s[j] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2) {
            arg += '"';
            i = j + 1;
          } else {
            i = j;  // the quote opens or closes quoting below
          }
        } else {
          arg.append(count, '\\');
          i = j;
        }
      } else if (c == '"') {
        // Outside quotes each quote only toggles, so a lone "" yields an empty argument, while """
        // yields one literal quote with quoting still on.
        if (quoted && i + 1 < n && s[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        takeChar(arg);
      }
    }
    // Pushed even when empty, so an argument written as "" survives.
    out.push_back(std::move(arg));
  }
  return out;
}

std::string SjisToSystem(std::string_view sjis) {
  // Pure ASCII is returned as it is, without opening a converter.
  if (std::none_of(sjis.begin(), sjis.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return std::string(sjis);
  iconv_t cd = ::iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(sjis);
  // Sized by that bound, so iconv never runs out of output room.
  std::string out(sjis.size() * 3 + 4, '\0');
  char *in = const_cast<char *>(sjis.data());
  size_t inLeft = sjis.size();
  char *o = out.data();
  size_t outLeft = out.size();
  // A byte that does not convert (half a character, an unassigned code) goes over as it is;
  // the text around it is still converted. Every input byte yields at most three.
  while (inLeft > 0) {
    // Success converts everything left and ends the loop; on EILSEQ or EINVAL, in points at the
    // offending byte, which is copied raw before conversion resumes after it.
    if (::iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) {
      ::iconv_close(cd);
      return std::string(sjis);
    }
    *o++ = *in++;
    --inLeft;
    --outLeft;
  }
  ::iconv_close(cd);
  // Keeps only the bytes written.
  out.resize(out.size() - outLeft);
  return out;
}

int StartProgram(const std::vector<std::string> &argv, const char *curDir, int passFd) {
  // Detached children that no thread could wait for are reaped here first.
  ReapLeftovers();
  // An empty argv or program name fails as a missing file.
  if (argv.empty() || argv[0].empty()) {
    errno = ENOENT;
    return -1;
  }
  std::string path = argv[0];
  bool search = path.find('/') == std::string::npos;
  // Without curDir the program starts in our folder anyway, so a relative name already resolves
  // there and needs no rewrite.
  if (!search && path[0] != '/' && curDir) {
    // A relative program name means our folder, not the one the program starts in. When our
    // folder cannot be named (removed meanwhile), the name means nothing: it is not started.
    char *cwd = ::getcwd(nullptr, 0);
    if (!cwd) return -1;
    path = std::string(cwd) + "/" + path;
    std::free(cwd);
  }

  // Above 3, so that moving it to 3 in the program is a real dup2 that drops close-on-exec.
  int handed = -1;
  // The duplicate is closed here after spawning, so only the program's descriptor 3 remains.
  if (passFd >= 0 && (handed = ::fcntl(passFd, F_DUPFD_CLOEXEC, 10)) < 0) return -1;

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&fa);
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&fa, 1, 2);
  if (handed >= 0) ::posix_spawn_file_actions_adddup2(&fa, handed, 3);
  ::posix_spawn_file_actions_addclosefrom_np(&fa, handed >= 0 ? 4 : 3);
  if (curDir) ::posix_spawn_file_actions_addchdir_np(&fa, curDir);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char *> args;
  // The pointers borrow argv's strings, which outlive the spawn call.
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = search ? ::posix_spawnp(&pid, path.c_str(), &fa, &attr, args.data(), environ)
                  : ::posix_spawn(&pid, path.c_str(), &fa, &attr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&fa);
  ::posix_spawnattr_destroy(&attr);
  if (handed >= 0) ::close(handed);
  // posix_spawn reports failure through its result, not errno, hence the copy.
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

bool WaitProgram(int pid, unsigned timeoutMs, int *exitCode) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // A pidfd becomes readable when the child ends, so poll wakes at once; without one the loop
  // checks every 10 ms. A timeout of 0 checks once.
  int pidfd = OpenProcessHandle(pid);
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      if (pidfd >= 0) ::close(pidfd);
      // Example: exit(3) gives 3; death by a signal gives -1.
      if (exitCode) *exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      return true;
    }
    if (r < 0 && errno != EINTR) {
      // Not our child (or reaped elsewhere): nothing to wait for.
      if (pidfd >= 0) ::close(pidfd);
      if (exitCode) *exitCode = -1;
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    // Each round waits at most 60 s on the pidfd or sleeps 10 ms without it; with 25 ms left and
    // no pidfd the rounds sleep 10, 10, 5.
    int slice = static_cast<int>(std::min<long long>(left, pidfd >= 0 ? 60000 : 10));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, slice);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  // Timed out: the child still runs and stays unreaped.
  return false;
}

int OpenProcessHandle(int pid) {
  if (pid <= 0) {
    errno = ESRCH;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int SignalProcessHandle(int handle, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, handle, sig, nullptr, 0));
}

void KillProgram(int pid) {
  if (pid <= 0) return;
  // Still unreaped, so neither the id nor the group can have been reused.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  // Blocks until the killed child is gone, so no zombie remains.
  ReapBlocking(pid, nullptr);
}

void DetachProgram(int pid) {
  if (pid <= 0) return;
  try {
    // The thread captures only the pid. Creating it throws when no thread can be made, and then
    // the pid is queued for ReapLeftovers.
    std::thread([pid] { ReapBlocking(pid, nullptr); }).detach();
  } catch (const std::system_error &) {
    std::lock_guard<std::mutex> lock(g_leftoverMutex);
    g_leftovers.push_back(pid);
  }
}
