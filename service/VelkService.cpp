#include "service/VelkService.h"

#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "engine/evdat.h"
#include "platform/eventlog.h"
#include "platform/file.h"
#include "service/FolderGuard.h"

namespace {

constexpr uint32_t kTickMs = 5000;

// Test suites may shorten the tick; nothing else changes it.
uint32_t DefaultTickInterval() {
  const char *v = std::getenv("VELK_SERVICE_TICK_MS");
  if (v && *v) {
    char *end = nullptr;
    unsigned long ms = std::strtoul(v, &end, 10);
    if (*end == 0 && ms > 0 && ms <= kTickMs) return static_cast<uint32_t>(ms);
  }
  return kTickMs;
}

void DoNothing() {}

}  // namespace

TVelkService::TVelkService(const std::string &Name, const std::string &Display)
    : TService(Name, Display),
      Policy([this](int kind, const std::string &text) { LogMessage(kind, text); }),
      Scheduler_(Policy) {}

void TVelkService::Tick() { Scheduler_.Tick(); }

void TVelkService::Execute() {
  if (TickInterval == 0) TickInterval = DefaultTickInterval();
  for (;;) {
    const uint32_t r = WaitForAny({StopEvent, PauseEvent}, TickInterval);
    if (r == WAIT_OBJECT_0) return;
    // A pause parks the thread here, between two ticks, never inside one.
    if (ParkIfPaused()) return;
    if (r != WAIT_TIMEOUT) continue;
    try {
      Tick();
    } catch (const std::exception &e) {
      // A tick that failed half-way must not be repeated every few seconds: report and stop.
      LogMessage(elError, ServiceName + " raised " + ClassNameOf(typeid(e)) + ": " + e.what());
      Failed_ = true;
      return;
    } catch (...) {
      LogMessage(elError, ServiceName + " raised an unknown error");
      Failed_ = true;
      return;
    }
  }
}

bool IsServiceParam(int argc, const char *const *argv) {
  return ServiceCommandParam(argc, argv) == "-SERVICE";
}

int ServiceProgramMain(int argc, char **argv) {
  try {
    const bool service = IsServiceParam(argc, argv);
    // Two services in one folder would both run every event and trigger.
    FileHandle folderLock;
    if (service) {
      const std::string folder = ProgramDir();
      if (!RootMayServeFolder("Velk")) return 1;
      folderLock = TryLockFolder(folder);
      if (!folderLock) {
        WriteConsoleError("A Velk service already runs for the program folder " + folder);
        return 1;
      }
      ServiceStartHook = DoNothing;
      ServiceStopHook = DoNothing;
    }
    auto *velk = new TVelkService("Velk", "Velk DynamicDNS Client Service");
    if (service) ServicePhase = -1;
    ProcessCommandLine(argc, argv);
    int status = RunDispatcherLoop();
    if (velk->Failed()) status = 1;
    // The log gets no line of its own at the end; someone watching stderr does.
    if (service) WriteServiceNote(velk->DisplayName + " stopped.");
    // The normal end: the list goes back to velk.dat, unless the windowed program owns the
    // file now (the service's list is stale then).
    if (ServiceMaySaveEvents())
      SaveAndFreeEvents();
    else
      FreeEvents();
    return status;
  } catch (const std::exception &e) {
    return ReportFatalError(e);
  }
}
