// The service framework: a service object whose thread does the work, installation and removal
// from the command line, the control dispatcher on a thread of its own, status reports, the
// control handler and a watchdog for a service thread that does not stop.
//
// Use from the program's entry:
//   new TMyService("Name", "Display name");         // appends itself to ServiceList
//   ProcessCommandLine(argc, argv);                  // -install, -remove or -service
//   int status = RunDispatcherLoop();                // 0, or 1 after a failure
//   if (!ServiceAbandoned()) { ...save at the end... }
//   return status;
// Catch std::exception around these and report it with ReportFatalError (uncaught errors:
// "No services to handle.", "StartServiceCtrlDispatcher failed.", a registry failure).
// ProcessCommandLine must come before any other thread is made: control signals are blocked
// in the process from there on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/kernelobj.h"
#include "platform/scm.h"
#include "service/NTObj.h"

class EService : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TServiceHook = void (*)();
extern TServiceHook ServiceStartHook;
extern TServiceHook ServiceStopHook;

// Operator texts of Install and Remove that tell of success or progress: discarded.
void ServiceOutput(const std::string &Text);

class TService : public TThread {
 public:
  TService(const std::string &ServiceName, const std::string &DisplayName);
  ~TService() override;

  void ReportStatus(uint32_t State);
  // Sends Status as it stands (check point rule included); nothing with NoSCM.
  void SetStatus();
  SERVICE_STATUS_HANDLE GetStatusHandle();
  uint32_t GetServiceType() const;
  void LogMessage(int Kind, const std::string &Text) const;
  void Install();
  void Remove();

  void Stop();
  void Pause();
  void Continue();

  // Pause is cooperative: the thread body parks itself between two pieces of work. PauseEvent
  // is signalled while a pause is asked for, so a body can wait for it beside StopEvent.
  // ParkIfPaused parks while a pause is asked for (reporting SERVICE_PAUSED) and returns true
  // when the stop event is signalled, i.e. when the body should return.
  bool ParkIfPaused();

  static void ControlHandler(TService *Service, uint32_t Control);

  uint32_t StartType = SERVICE_DEMAND_START;
  SERVICE_STATUS Status{};
  SERVICE_STATUS_HANDLE StatusHandle = 0;
  // Not carried into the unit: nothing sets them; they only shape GetServiceType.
  std::string Account;
  bool AllowPause = true;
  bool UseWatchDog = true;
  bool NoSCM = false;
  std::string DisplayName;
  bool Interactive = false;
  std::string ServiceName;
  uint8_t ServiceKind = 0;
  uint32_t WaitHint = 1000;
  LPSERVICE_MAIN_FUNCTION ServiceMainEntry;
  LPHANDLER_FUNCTION ControlHandlerEntry;
  TEvent *StopEvent;
  TEvent *PauseEvent;
  TEventLog *EventLog;
  std::vector<std::string> Params;

 protected:
  // Waits until StopEvent is signalled, parking while paused.
  void Execute() override;
  virtual void DoStart();
  virtual void DoStop();
  virtual void InitStatus();

 private:
  friend class TWatchDog;
  friend void ServiceMain(TService *Service, uint32_t ArgCount, char **ArgVector);
  std::recursive_mutex StatusLock;  // reports come from several threads, one at a time
  std::mutex PauseLock;
  std::condition_variable PauseCond;
  bool PauseRequested = false;
  std::mutex WatchDogLock;
  std::condition_variable WatchDogCond;
  int WatchDogs = 0;  // watchdogs still using this object
};

void ServiceMain(TService *Service, uint32_t ArgCount, char **ArgVector);

class TWatchDog : public TThread {
 public:
  explicit TWatchDog(TService *Service);
  TService *WatchedService;

 protected:
  void Execute() override;
};

class TSCMCaller : public TThread {
 protected:
  void Execute() override;
};

extern std::vector<TService *> ServiceList;
extern TSCMCaller *SCMCaller;

// The first parameter as the command line handling sees it: upper case, at most 255
// characters, a leading "/" read as "-"; "" when there is none.
std::string ServiceCommandParam(int argc, const char *const *argv);
void ProcessCommandLine(int argc, const char *const *argv);
// Waits for the dispatcher thread (rethrowing what ended it) and returns the exit status:
// 0, or 1 when an install, a removal or the service failed.
int RunDispatcherLoop();
// True once the watchdog gave up on a service thread: the program's end must not save what
// that thread may still be changing. (The watchdog ends the process itself right after.)
bool ServiceAbandoned();
// Shows an error that ends the program on stderr and returns the exit status for it.
int ReportFatalError(const std::exception &e);
