// Ending the user's session or the machine's run: systemd's systemctl and loginctl.
#pragma once

#include <string>
#include <vector>

// The request flags of the Windows shutdown call, which the events' modes map to.
constexpr unsigned EWX_LOGOFF = 0;
constexpr unsigned EWX_SHUTDOWN = 1;
constexpr unsigned EWX_REBOOT = 2;
constexpr unsigned EWX_FORCE = 4;
constexpr unsigned EWX_POWEROFF = 8;

// The command line that carries out Flags:
//   EWX_REBOOT                -> systemctl reboot
//   EWX_POWEROFF              -> systemctl poweroff
//   EWX_SHUTDOWN              -> systemctl halt (stopped, safe to switch off)
//   none of them (log off)    -> loginctl terminate-session $XDG_SESSION_ID, or, outside a
//                                login session, loginctl terminate-user <our uid>
// EWX_FORCE adds --check-inhibitors=no to systemctl (programs holding an inhibitor lock
// cannot stop it). Nothing ever prompts for a password (--no-ask-password).
std::vector<std::string> ShutdownCommand(unsigned Flags);

// Runs ShutdownCommand(Flags) and waits for it; true when it accepted the request (exit
// code 0). With VELK_SHUTDOWN_COMMAND set, that program runs instead, with the command's
// words as its arguments, and its exit code is the answer: tests never stop the machine.
bool RequestSystemExit(unsigned Flags);
