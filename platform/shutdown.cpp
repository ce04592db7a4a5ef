/*
 * Builds the systemctl or loginctl argument list for a set of shutdown flags and runs it as a
 * child process, killing it when it gives no answer within the time limit.
 */
#include "platform/shutdown.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/process.h"

namespace {

// How long systemctl / loginctl may take to accept or refuse a request.
constexpr unsigned kCommandTimeoutMs = 60000;

// Only ASCII letters and digits pass, so an empty or unusual XDG_SESSION_ID falls back to
// terminate-user.
bool IsSessionId(const char *id) {
  if (!id || !*id) return false;
  for (const char *p = id; *p; ++p) {
    char c = *p;
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> ShutdownCommand(unsigned Flags) {
  std::vector<std::string> cmd;
  if (Flags & (EWX_REBOOT | EWX_POWEROFF | EWX_SHUTDOWN)) {
    // REBOOT wins over POWEROFF, which wins over SHUTDOWN: flags 3 (SHUTDOWN | REBOOT) give
    // "systemctl reboot".
    const char *verb = (Flags & EWX_REBOOT) ? "reboot" : (Flags & EWX_POWEROFF) ? "poweroff" : "halt";
    cmd = {"systemctl", verb, "--no-ask-password"};
    if (Flags & EWX_FORCE) cmd.push_back("--check-inhibitors=no");
    return cmd;
  }
  const char *session = std::getenv("XDG_SESSION_ID");
  if (IsSessionId(session)) return {"loginctl", "--no-ask-password", "terminate-session", session};
  return {"loginctl", "--no-ask-password", "terminate-user", std::to_string(::getuid())};
}

bool RequestSystemExit(unsigned Flags) {
  std::vector<std::string> argv = ShutdownCommand(Flags);
  const char *recorder = std::getenv("VELK_SHUTDOWN_COMMAND");
  if (recorder && *recorder) argv.insert(argv.begin(), recorder);
  int pid = StartProgram(argv, nullptr);
  if (pid < 0) return false;
  int code = -1;
  // A command still running after a minute is killed and the request counts as failed.
  if (!WaitProgram(pid, kCommandTimeoutMs, &code)) {
    KillProgram(pid);
    return false;
  }
  return code == 0;
}
