/*
 * Runs services through a service-manager interface: each TService constructor appends the service
 * to ServiceList, and ProcessCommandLine acts on -INSTALL, -REMOVE or -SERVICE. For -SERVICE, a
 * TSCMCaller thread hands the dispatcher one ServiceMainEntry per service. ServiceMain reports
 * START_PENDING, runs the start hook and starts the worker thread, whose Execute waits on
 * StopEvent and PauseEvent. ControlHandler maps stop, pause and continue onto Stop, Pause and
 * Continue, which share PauseLock and PauseCond with ParkIfPaused. A stop that outlasts WaitHint
 * is left to a TWatchDog. RunDispatcherLoop waits for the dispatcher thread and returns the exit
 * status.
 */
#include "service/SvcObj.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/rootfolder.h"
#include "platform/eventlog.h"

// DoStart and DoStop call these; when one is null, nothing runs.
TServiceHook ServiceStartHook = nullptr;
TServiceHook ServiceStopHook = nullptr;

// Order decides the dispatcher table; more than one entry makes each service a shared-process
// type.
std::vector<TService *> ServiceList;
TSCMCaller *SCMCaller = nullptr;

namespace {

// Released at program end, in list order (each service leaves the list as it goes).
struct ServiceListOwner {
  // Each destructor erases its own service from the list, so the front is deleted until the list
  // is empty; a range loop would be invalidated.
  ~ServiceListOwner() {
    while (!ServiceList.empty()) delete ServiceList.front();
  }
} g_service_list_owner;

// Set to 1 by ServiceError and by a failed ServiceMain; RunDispatcherLoop returns it.
std::atomic<int> g_exit_status{0};
std::atomic<bool> g_abandoned{false};

// A failure text of Install or Remove: said on stderr, and the program ends non-zero.
void ServiceError(std::string text) {
  while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.erase(0, 1);
  WriteConsoleError(text);
  g_exit_status = 1;
}

// Both strings are passed to snprintf as %s arguments; b is ignored when fmt has one %s. The
// result is cut to 1023 bytes.
std::string Format(const char *fmt, const std::string &a, const std::string &b = std::string()) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, fmt, a.c_str(), b.c_str());
  return buf;
}

}  // namespace

// Progress text is discarded, and so are LogMessage calls under NoSCM.
void ServiceOutput(const std::string &) {}

// --- TService ---

TService::TService(const std::string &ServiceName_, const std::string &DisplayName_)
    : DisplayName(DisplayName_), ServiceName(ServiceName_) {
  EventLog = new TEventLog(ServiceName_);
  StopEvent = new TEvent;
  PauseEvent = new TEvent;
  // The entries capture this, so the dispatcher must not call them after the service is deleted.
  ServiceMainEntry = [this](uint32_t argc, char **argv) { ServiceMain(this, argc, argv); };
  ControlHandlerEntry = [this](uint32_t control) { ControlHandler(this, control); };
  ServiceList.push_back(this);
}

TService::~TService() {
  // Stop is signalled first so that Execute's wait returns. A parked thread is then woken by
  // clearing PauseRequested before the thread is joined.
  StopEvent->SetEvent();
  if (Started() && !Finished()) {
    Terminate();
    {
      std::lock_guard<std::mutex> lock(PauseLock);
      PauseRequested = false;
      PauseCond.notify_all();
    }
    WaitFor();
  }
  {
    // Waits until every watchdog started by Stop has finished, because each one reads this
    // service. A watchdog that gives up ends the process instead.
    std::unique_lock<std::mutex> lock(WatchDogLock);
    WatchDogCond.wait(lock, [this] { return WatchDogs == 0; });
  }
  ServiceList.erase(std::remove(ServiceList.begin(), ServiceList.end(), this), ServiceList.end());
  delete StopEvent;
  delete PauseEvent;
  delete EventLog;
}

void TService::Execute() {
  for (;;) {
    // Index 0 is StopEvent, and its signal ends the thread. Any other result goes through
    // ParkIfPaused, which blocks while a pause is requested and then reports whether the stop
    // arrived meanwhile.
    if (WaitForAny({StopEvent, PauseEvent}, INFINITE) == WAIT_OBJECT_0) return;
    if (ParkIfPaused()) return;
  }
}

void TService::DoStart() {
  if (ServiceStartHook) ServiceStartHook();
}

void TService::DoStop() {
  if (ServiceStopHook) ServiceStopHook();
}

void TService::InitStatus() {
  // Zeroing also resets the checkpoint and both exit codes.
  Status = SERVICE_STATUS{};
  Status.dwServiceType = GetServiceType();
}

uint32_t TService::GetServiceType() const {
  if (ServiceKind == 1) return SERVICE_KERNEL_DRIVER;
  if (ServiceKind == 2) return SERVICE_FILE_SYSTEM_DRIVER;
  // Any ServiceKind other than 1 or 2 is a user-process service; the interactive flag applies only
  // when no Account is set.
  uint32_t type = ServiceList.size() > 1 ? SERVICE_WIN32_SHARE_PROCESS : SERVICE_WIN32_OWN_PROCESS;
  if (Interactive && Account.empty()) type |= SERVICE_INTERACTIVE_PROCESS;
  return type;
}

SERVICE_STATUS_HANDLE TService::GetStatusHandle() {
  // The handler is registered once, on the first status sent. A failure throws, and the catch in
  // ServiceMain or ControlHandler logs it.
  if (StatusHandle == 0) {
    StatusHandle = RegisterServiceCtrlHandler(ServiceName, ControlHandlerEntry);
    if (StatusHandle == 0) throw EService("Unable to register service control handler");
  }
  return StatusHandle;
}

void TService::ReportStatus(uint32_t State) {
  std::lock_guard<std::recursive_mutex> lock(StatusLock);
  // Status is rebuilt while no handler is registered, which is always the case under NoSCM, where
  // SetStatus returns early. Once a handler exists, fields such as the exit codes set by
  // ServiceMain survive.
  if (StatusHandle == 0) InitStatus();
  Status.dwCurrentState = State;
  Status.dwWaitHint = State == SERVICE_STOP_PENDING ? 20 : State == SERVICE_RUNNING ? 0 : WaitHint;
  // No controls are accepted while starting. Afterwards stop is accepted, plus pause and continue
  // when AllowPause is set.
  Status.dwControlsAccepted = State == SERVICE_START_PENDING
                                  ? 0
                                  : SERVICE_ACCEPT_STOP | (AllowPause ? SERVICE_ACCEPT_PAUSE_CONTINUE : 0);
  SetStatus();
}

void TService::SetStatus() {
  std::lock_guard<std::recursive_mutex> lock(StatusLock);
  if (NoSCM) return;
  uint32_t state = Status.dwCurrentState;
  // Each report of a pending state raises the checkpoint, so three STOP_PENDING reports give 1, 2,
  // 3. CONTINUE_PENDING and the settled states reset it to 0.
  if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_PAUSE_PENDING)
    ++Status.dwCheckPoint;
  else
    Status.dwCheckPoint = 0;
  SetServiceStatus(GetStatusHandle(), Status);
  // The hint is cleared after each send, so a later SetStatus from ControlHandler's default case
  // reports 0.
  Status.dwWaitHint = 0;
}

void TService::LogMessage(int Kind, const std::string &Text) const {
  if (NoSCM)
    ServiceOutput(Text);
  else
    EventLog->LogMessage(Kind, Text);
}

void TService::Install() {
  std::string path;
  if (!ProgramFilePath(path)) {
    ServiceError(Format("Unable to install %s - %s", DisplayName, SysErrorText()));
    return;
  }
  // Whoever can change the program folder can change what the service runs: the service runs
  // as the one user who owns it, or as root when root alone can change all of it; otherwise it
  // would refuse to start, and no unit is written.
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  std::string commandLine, user, group;
  // An empty user from ServiceAccountOf means the unit runs as root.
  if (!UnitCommandLine(path, " -service", commandLine) || !ServiceAccountOf(folder, user, group)) {
    ServiceError(Format("Unable to install %s - %s", DisplayName, SysErrorText()));
    return;
  }
  if (user.empty()) {
    // The root check runs only for a root service and stops before any unit is written.
    if (const TRootRefusal refusal = RootFolderRefusal(TRootProcess::kInstall); !refusal.why.empty()) {
      ServiceError("velk: " + refusal.why);
      // A service of one user's would not run as root at all.
      if (refusal.changeable)
        ServiceError(
            "No single user other than root owns all of the folder; to run the service as one user "
            "instead, give the folder to that user (`chown -R " +
            (refusal.user.empty() ? std::string("user") : SystemTextToSjis(refusal.user)) + ": " +
            SystemTextToSjis(folder.substr(0, folder.size() - 1)) + "`) and install it again.");
      return;
    }
  }
  std::string manager;
  if (!OpenServiceManager(manager)) {
    ServiceError(Format("OpenSCManager failed - %s", SysErrorText()));
    return;
  }
  if (!CreateServiceUnit(manager, ServiceName, DisplayName, StartType, commandLine, user, group)) {
    ServiceError(Format("CreateService failed - %s", SysErrorText()));
    return;
  }
  ServiceOutput(Format("%s installed.", DisplayName));
  // The manager reloads its units before any start, so it sees the new unit.
  ReloadServiceUnits();
  if (StartType == SERVICE_AUTO_START) {
    // A start failure sets the exit status, but Install goes on to register the event source.
    if (StartServiceUnit(ServiceName))
      ServiceOutput(Format("%s started.", DisplayName));
    else
      ServiceError(Format("%s failed to start: %s", DisplayName, SysErrorText()));
  }
  // Registry failures raise here and leave Install through its caller.
  EventLog->RegisterSource(path);
  if (!ServiceManagerRuns()) {
    // The path cannot hold a quote (UnitCommandLine refuses it): single quotes keep it whole.
    WriteConsoleError("systemd is not running here: " + ServiceName +
                      ".service is written but will not be used until it is. Meanwhile, start the "
                      "service yourself: '" +
                      SystemTextToSjis(path) + "' -service");
  }
}

void TService::Remove() {
  std::string manager;
  if (!OpenServiceManager(manager)) {
    ServiceError(Format("OpenSCManager failed - %s.", SysErrorText()));
    return;
  }
  if (!OpenServiceUnit(manager, ServiceName)) {
    ServiceError(Format("OpenService failed - %s.", SysErrorText()));
    return;
  }
  // Polls every 500 ms only when the stop request was accepted; a failed query also ends the poll.
  if (StopServiceUnit(ServiceName)) {
    ServiceOutput("Stopping " + DisplayName);
    uint32_t state = 0;
    while (QueryServiceUnit(ServiceName, state) && state == SERVICE_STOP_PENDING) {
      ServiceOutput(".");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Any state left other than stopped, including one from a failed query, counts as failure.
    if (state == SERVICE_STOPPED)
      ServiceOutput(Format("\r\n%s stopped.", DisplayName));
    else
      ServiceError(Format("\r\n%s failed to stop.", DisplayName));
  }
  // Deletion is tried even when the stop failed.
  if (DeleteServiceUnit(manager, ServiceName)) {
    ServiceOutput(Format("%s removed.", DisplayName));
    ReloadServiceUnits();
    // The service is gone; a key left behind is worth a word but is no failure.
    if (!EventLog->UnregisterSource())
      WriteConsoleError("Warning: could not delete registry key for event logging");
  } else {
    ServiceError(Format("DeleteService failed - %s.", SysErrorText()));
  }
}

void TService::Stop() {
  ReportStatus(SERVICE_STOP_PENDING);
  {
    // A parked thread is let go with the stop already signalled.
    std::lock_guard<std::mutex> lock(PauseLock);
    // Under PauseLock, ParkIfPaused cannot run between the stop signal and the wake-up, so a
    // parked thread wakes, finds StopEvent set and ends.
    Terminate();
    StopEvent->SetEvent();
    PauseRequested = false;
    PauseEvent->ResetEvent();
    PauseCond.notify_all();
  }
  DoStop();
  // Waits up to WaitHint ms for the service; if it ends in time, Stop is done.
  if (WaitForObjects({this}, false, WaitHint) == WAIT_OBJECT_0) return;
  // The count is raised before the watchdog starts so the destructor waits for it. Without
  // UseWatchDog, Stop returns with the thread possibly still running.
  if (UseWatchDog) {
    ReportStatus(SERVICE_STOP_PENDING);
    {
      std::lock_guard<std::mutex> lock(WatchDogLock);
      ++WatchDogs;
    }
    (new TWatchDog(this))->Start();
  }
}

void TService::Pause() {
  std::lock_guard<std::mutex> lock(PauseLock);
  ReportStatus(SERVICE_PAUSE_PENDING);
  PauseRequested = true;
  // The manual-reset PauseEvent stays set, which wakes Execute and sends it into ParkIfPaused.
  PauseEvent->SetEvent();
}

void TService::Continue() {
  std::lock_guard<std::mutex> lock(PauseLock);
  ReportStatus(SERVICE_CONTINUE_PENDING);
  PauseRequested = false;
  // The reset comes before the wake-up, so the worker thread goes back to its wait instead of
  // parking again.
  PauseEvent->ResetEvent();
  PauseCond.notify_all();
  ReportStatus(SERVICE_RUNNING);
}

bool TService::ParkIfPaused() {
  {
    std::unique_lock<std::mutex> lock(PauseLock);
    if (PauseRequested) {
      // PAUSED is reported by the worker thread only when it actually parks; until then the
      // manager sees PAUSE_PENDING.
      ReportStatus(SERVICE_PAUSED);
      PauseCond.wait(lock, [this] { return !PauseRequested; });
    }
  }
  // A zero-timeout poll, true only when StopEvent is already set.
  return WaitForObjects({StopEvent}, false, 0) == WAIT_OBJECT_0;
}

void TService::ControlHandler(TService *Service, uint32_t Control) {
  try {
    switch (Control) {
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN:
        Service->Stop();
        break;
      case SERVICE_CONTROL_PAUSE:
        Service->Pause();
        break;
      case SERVICE_CONTROL_CONTINUE:
        Service->Continue();
        break;
      default:
        // Any other control just resends the current status.
        Service->SetStatus();
    }
  } catch (const std::exception &e) {
    // Logged as, for example, "<name> raised EService: Unable to register service control
    // handler".
    Service->LogMessage(elException,
                        Service->ServiceName + " raised " + ClassNameOf(typeid(e)) + ": " + e.what());
  }
}

void ServiceMain(TService *Service, uint32_t ArgCount, char **ArgVector) {
  try {
    if (ArgCount > 30) throw std::out_of_range("Too many start parameters");
    // argv[0] is skipped; the remaining start parameters are kept in Params.
    for (uint32_t i = 1; i < ArgCount; ++i) Service->Params.push_back(ArgVector[i]);
    Service->ReportStatus(SERVICE_START_PENDING);
    // Both handles are made here, before any other thread can wait on them.
    Service->StopEvent->ResetEvent();
    Service->PauseEvent->ResetEvent();
    // The hook runs before the thread starts, so a hook that throws reaches the catch with
    // Started() false.
    Service->DoStart();
    Service->Start();
    Service->ReportStatus(SERVICE_RUNNING);
    // Blocks until the worker thread ends after Stop.
    Service->WaitFor();
    // errno here is whatever the last wait left behind, not a result: a normal end is 0.
    Service->Status.dwWin32ExitCode = 0;
    Service->ReportStatus(SERVICE_STOPPED);
  } catch (const std::exception &e) {
    Service->LogMessage(elException,
                        Service->ServiceName + " raised " + ClassNameOf(typeid(e)) + ": " + e.what());
    // A service that failed to start still ends, and says so: the process must not hang.
    g_exit_status = 1;
    // A thread already running is stopped and joined before STOPPED is reported.
    if (Service->Started()) {
      Service->Terminate();
      Service->StopEvent->SetEvent();
      Service->WaitFor();
    }
    try {
      Service->Status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
      Service->Status.dwServiceSpecificExitCode = 1;
      Service->ReportStatus(SERVICE_STOPPED);
    } catch (const std::exception &) {
      // No handler could be registered: the dispatcher sees this function return instead.
    }
  }
}

// --- watchdog ---

TWatchDog::TWatchDog(TService *Service) : WatchedService(Service) { FreeOnTerminate = true; }

void TWatchDog::Execute() {
  TService *s = WatchedService;
  bool ended = false;
  for (int i = 0; i < 5 && !ended; ++i) {
    // Up to five waits of WaitHint ms each, reporting STOP_PENDING after every miss so the
    // checkpoint keeps rising. A WaitHint of 5000 allows 25 s beyond Stop's own wait.
    ended = WaitForObjects({s}, false, s->WaitHint) == WAIT_OBJECT_0;
    if (!ended) s->ReportStatus(SERVICE_STOP_PENDING);
  }
  if (!ended) {
    // A thread cannot be killed alone here: give it up and end the process, leaving
    // everything it may be changing as it is.
    g_abandoned = true;
    // _exit skips static destructors such as ServiceListOwner's, so the destructor never waits on
    // this watchdog.
    s->LogMessage(elWarning,
                  s->ServiceName + " had to be terminated: it did not respond to the stop request");
    s->ReportStatus(SERVICE_STOPPED);
    ::_exit(0);
  }
  std::lock_guard<std::mutex> lock(s->WatchDogLock);
  // FreeOnTerminate frees this watchdog once it finishes; the destructor may proceed when the
  // count reaches 0.
  --s->WatchDogs;
  s->WatchDogCond.notify_all();
}

// --- dispatcher ---

void TSCMCaller::Execute() {
  std::vector<SERVICE_TABLE_ENTRY> table;
  // At most 31 services are dispatched; any further ones get no entry.
  for (size_t i = 0; i < ServiceList.size() && i < 31; ++i)
    table.push_back({ServiceList[i]->ServiceName, ServiceList[i]->ServiceMainEntry});
  // The call blocks while services run. RunDispatcherLoop rethrows what FatalException reports for
  // this thread.
  if (!StartServiceCtrlDispatcher(table)) throw std::runtime_error("StartServiceCtrlDispatcher failed.");
}

// Upper-cases ASCII letters and cuts the argument to 255 characters, turning a leading '/' into
// '-', so "/install" becomes "-INSTALL".
std::string ServiceCommandParam(int argc, const char *const *argv) {
  if (argc < 2 || !argv[1]) return "";
  std::string p = std::string(argv[1]).substr(0, 255);
  for (char &c : p)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!p.empty() && p[0] == '/') p[0] = '-';
  return p;
}

void ProcessCommandLine(int argc, const char *const *argv) {
  if (ServiceList.empty()) throw std::runtime_error("No services to handle.");
  std::string param = ServiceCommandParam(argc, argv);
  // Any other parameter, or none, does nothing here.
  if (param == "-INSTALL") {
    // A copy is iterated, so the loop does not depend on ServiceList staying unchanged during the
    // calls.
    for (TService *s : std::vector<TService *>(ServiceList)) s->Install();
  } else if (param == "-REMOVE") {
    for (TService *s : std::vector<TService *>(ServiceList)) s->Remove();
  } else if (param == "-SERVICE") {
    // Every thread made from here on inherits the block; the dispatcher alone takes them.
    BlockControlSignals();
    SCMCaller = new TSCMCaller;
    SCMCaller->Start();
  }
}

int RunDispatcherLoop() {
  // Without -SERVICE there is no caller thread, and only the status left by Install or Remove is
  // returned.
  if (SCMCaller) {
    SCMCaller->WaitFor();
    std::exception_ptr fatal = SCMCaller->FatalException();
    // The thread object is freed before its exception is rethrown.
    delete SCMCaller;
    SCMCaller = nullptr;
    if (fatal) std::rethrow_exception(fatal);
  }
  return g_exit_status;
}

// True once a watchdog gave up on a service.
bool ServiceAbandoned() { return g_abandoned; }

int ReportFatalError(const std::exception &e) {
  // The message goes to stderr, and 1 becomes the exit code.
  WriteConsoleError(e.what());
  return 1;
}
