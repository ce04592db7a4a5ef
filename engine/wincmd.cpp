// Run-program and shutdown events.
#include "engine/wincmd.h"

#include <strings.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/shutdown.h"

uint16_t RunProgram(const char *CmdLine, const char *CurDir, const char *Title, unsigned TimeoutMs) {
  (void)Title;  // a program started here has no console whose title could be set
  std::vector<std::string> argv = SplitCommandLine(CmdLine ? CmdLine : "");
  if (argv.empty() || argv[0].empty()) return 101;
  for (auto &a : argv) a = SjisToSystem(a);
  std::string dir = CurDir && *CurDir ? SjisToSystem(CurDir) : std::string();
  int pid = StartProgram(argv, dir.empty() ? nullptr : dir.c_str());
  if (pid < 0) return 101;
  // A program without a window is ready for input as soon as it runs: nothing to wait for.
  if (TimeoutMs <= 10) {
    DetachProgram(pid);
    return 0;
  }
  if (WaitProgram(pid, TimeoutMs)) return 0;
  KillProgram(pid);
  return 102;
}

uint16_t ShutdownWindows(int Mode) {
  unsigned flags;
  switch (Mode) {
    case 0:
      flags = EWX_SHUTDOWN | EWX_FORCE;
      break;
    case 1:
      flags = EWX_SHUTDOWN | EWX_POWEROFF | EWX_FORCE;
      break;
    case 2:
      flags = EWX_LOGOFF;
      break;
    case 3:
      flags = EWX_REBOOT | EWX_FORCE;
      break;
    default:
      return 103;
  }
  return ExitWindowsPriv(flags) ? 0 : 101;
}

bool ExitWindowsPriv(unsigned Flags) {
  SetPrivilege("SeShutdownPrivilege", true);
  bool accepted = RequestSystemExit(Flags);
  SetPrivilege("SeShutdownPrivilege", false);
  return accepted;
}

// Linux has no per-process privilege to switch on: whether a shutdown or log-off request is
// allowed is decided where it is made (root, or logind's policy for the user). So the
// shutdown privilege is known and "adjusted" with no effect, which lets the process ask;
// any other name is unknown, as a failed lookup is.
bool SetPrivilege(const char *Name, bool Enable) {
  (void)Enable;
  return Name && ::strcasecmp(Name, "SeShutdownPrivilege") == 0;
}
