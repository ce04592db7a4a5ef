// Service control on Linux: systemd unit files stand in for the service database, and a
// control dispatcher turns signals into service controls with the acceptance rules of a
// service control manager.
//
// Signals: SIGTERM and SIGINT stop, SIGUSR1 pauses, SIGUSR2 continues, SIGHUP interrogates.
// They are blocked in every thread (BlockControlSignals, before any thread is made) and taken
// by the dispatcher alone through a signalfd.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct SERVICE_STATUS {
  uint32_t dwServiceType;
  uint32_t dwCurrentState;
  uint32_t dwControlsAccepted;
  uint32_t dwWin32ExitCode;
  uint32_t dwServiceSpecificExitCode;
  uint32_t dwCheckPoint;
  uint32_t dwWaitHint;
};

constexpr uint32_t SERVICE_KERNEL_DRIVER = 0x01;
constexpr uint32_t SERVICE_FILE_SYSTEM_DRIVER = 0x02;
constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr uint32_t SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr uint32_t SERVICE_INTERACTIVE_PROCESS = 0x100;

constexpr uint32_t SERVICE_AUTO_START = 2;
constexpr uint32_t SERVICE_DEMAND_START = 3;

constexpr uint32_t SERVICE_STOPPED = 1;
constexpr uint32_t SERVICE_START_PENDING = 2;
constexpr uint32_t SERVICE_STOP_PENDING = 3;
constexpr uint32_t SERVICE_RUNNING = 4;
constexpr uint32_t SERVICE_CONTINUE_PENDING = 5;
constexpr uint32_t SERVICE_PAUSE_PENDING = 6;
constexpr uint32_t SERVICE_PAUSED = 7;

constexpr uint32_t SERVICE_CONTROL_STOP = 1;
constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

constexpr uint32_t SERVICE_ACCEPT_STOP = 0x01;
constexpr uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 0x02;
constexpr uint32_t SERVICE_ACCEPT_SHUTDOWN = 0x04;

constexpr uint32_t ERROR_SERVICE_SPECIFIC_ERROR = 1066;

// --- the service database: systemd unit files ---
// Failures return false with errno set.

// The full path of the running program.
bool ProgramFilePath(std::string &path);
// The folder of the unit files: VELK_UNIT_DIR, else /etc/systemd/system.
std::string UnitDir();
// Whether systemd runs on this machine (its folder /run/systemd/system exists, or the folder
// VELK_SYSTEMD_RUN_DIR names): without it, a unit is written but nothing reads it.
bool ServiceManagerRuns();
// The ExecStart value: the program path in double quotes, escaped for a unit file ('%' doubled,
// bytes above 127 as \xNN), then args as given. False (EINVAL) for a path that is not absolute
// or holds what systemd refuses in a program name: control characters, quotes, backslash.
bool UnitCommandLine(const std::string &programPath, std::string_view args, std::string &out);
// The unit folder, when it exists and may be written.
bool OpenServiceManager(std::string &unitDir);
// The account a service of `folder` runs as when that is not root: the folder's owner, when
// that is not root and the user also owns what the service writes there (velk.dat, velk.ini,
// log/ and every entry in it, where they exist); the group is that user's own (the folder's for
// a user without an entry). Both empty otherwise: then only a root service could run there. A
// name systemd would take for a number (all digits) is given as the number. False when the
// folder cannot be looked at.
bool ServiceAccountOf(const std::string &folder, std::string &user, std::string &group);
// Writes <unitDir>/<name>.service (Type=notify, the command line as ExecStart, User= and Group=
// when user is not empty); EEXIST when the unit is there already, EINVAL for a name systemd
// would not take. An auto-start unit is also linked into multi-user.target.wants.
bool CreateServiceUnit(const std::string &unitDir, const std::string &name, const std::string &displayName,
                       uint32_t startType, const std::string &commandLine, const std::string &user = "",
                       const std::string &group = "");
// True when the unit file exists (ENOENT otherwise).
bool OpenServiceUnit(const std::string &unitDir, const std::string &name);
// Removes the unit file and its auto-start link.
bool DeleteServiceUnit(const std::string &unitDir, const std::string &name);

// The running service, through systemctl. systemctl is used only when VELK_SYSTEMCTL names
// it, or when systemd runs and VELK_UNIT_DIR is not set; otherwise these calls do nothing and
// fail (ENOSYS), as for a service that does not run.
bool StartServiceUnit(const std::string &name);
// Asks systemd to stop the unit; false when it does not run.
bool StopServiceUnit(const std::string &name);
// SERVICE_RUNNING, SERVICE_START_PENDING, SERVICE_STOP_PENDING or SERVICE_STOPPED.
bool QueryServiceUnit(const std::string &name, uint32_t &state);
// Makes systemd read the unit files again (after an install or a removal).
void ReloadServiceUnits();

// --- the control dispatcher ---

using LPSERVICE_MAIN_FUNCTION = std::function<void(uint32_t argc, char **argv)>;
using LPHANDLER_FUNCTION = std::function<void(uint32_t control)>;
using SERVICE_STATUS_HANDLE = uintptr_t;  // 0: none

struct SERVICE_TABLE_ENTRY {
  std::string ServiceName;
  LPSERVICE_MAIN_FUNCTION ServiceProc;
};

// Blocks the control signals in the calling thread; threads made afterwards inherit it.
void BlockControlSignals();

// Runs each service's main function on a thread of its own (argv holds the service name) and
// dispatches controls to the registered handlers on the calling thread until every service has
// reported SERVICE_STOPPED or its main function has returned. A stop that arrives while a
// service is START_PENDING is held back until it reports another state; during STOP_PENDING
// only interrogate is taken; pause and continue need SERVICE_ACCEPT_PAUSE_CONTINUE.
// False (errno set) when no dispatcher could run.
bool StartServiceCtrlDispatcher(const std::vector<SERVICE_TABLE_ENTRY> &table);

// Registers a service's handler with the running dispatcher; 0 (errno ENOENT) when no
// dispatcher runs the service.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const std::string &serviceName, LPHANDLER_FUNCTION handler);

// Keeps the report, appends it to VELK_SERVICE_STATUS_FILE when set, one line:
//   name state=N accepted=N checkpoint=N waithint=N exitcode=N specific=N type=N
// and tells systemd through NOTIFY_SOCKET when set (READY=1, STOPPING=1, STATUS=...).
bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS &status);
// The last report kept for the handle.
bool QueryServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS &status);
