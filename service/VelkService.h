// The service-mode scheduler: the service thread waits a tick at a time and runs the shared
// scheduler core with the service's policy, which reports to the event log.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/scheduler.h"
#include "service/SvcObj.h"

class TVelkService : public TService {
 public:
  TVelkService(const std::string &Name, const std::string &Display);

  // Milliseconds between the end of one tick and the next; 0 means 5000. Tests may shorten it
  // through VELK_SERVICE_TICK_MS.
  uint32_t TickInterval = 0;

  // One scheduler tick.
  void Tick();
  // True when an error escaped a tick and ended the service.
  bool Failed() const { return Failed_; }

  TServicePolicy Policy;

 protected:
  void Execute() override;

 private:
  TServiceScheduler Scheduler_;
  std::atomic<bool> Failed_{false};
};

// The first parameter, upper-cased and with a leading "/" read as "-", is "-SERVICE".
bool IsServiceParam(int argc, const char *const *argv);

// The program with at least one parameter: -install, -remove, -service or nothing at all.
// Returns the exit status.
int ServiceProgramMain(int argc, char **argv);
