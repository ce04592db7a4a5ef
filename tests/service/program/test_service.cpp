// A small service for the black-box tests of the framework. Its behaviour comes from the
// environment:
//   TEST_SERVICE_DIR       folder for its marker files: "ticks" gets one byte per tick,
//                          "starting" appears while the start hook waits for "go",
//                          "end" is written at a normal program end
//   TEST_SERVICE_MODE      "" ticks; "stuck" never looks at its stop event;
//                          "throw" fails in the start hook; "slowstart" waits for "go" at start
//   TEST_SERVICE_WAITHINT  WaitHint in milliseconds
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/file.h"
#include "service/SvcObj.h"

namespace {

std::string Env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

std::string Marker(const char *name) { return Env("TEST_SERVICE_DIR") + "/" + name; }

class TTestService : public TService {
 public:
  using TService::TService;

 protected:
  void Execute() override {
    if (Env("TEST_SERVICE_MODE") == "stuck") {
      for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (;;) {
      uint32_t r = WaitForAny({StopEvent, PauseEvent}, 20);
      if (r == WAIT_OBJECT_0) return;
      if (ParkIfPaused()) return;
      if (r == WAIT_OBJECT_0 + 1) continue;
      AppendToFile(Marker("ticks"), "t");
    }
  }
};

void SlowStart() {
  AppendToFile(Marker("starting"), "");
  while (!FileExists(Marker("go"))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void FailingStart() { throw std::runtime_error("start failed"); }

}  // namespace

int main(int argc, char **argv) {
  try {
    std::string mode = Env("TEST_SERVICE_MODE");
    if (mode == "slowstart") ServiceStartHook = SlowStart;
    if (mode == "throw") ServiceStartHook = FailingStart;
    auto *service = new TTestService("VelkTest", "Velk Test Service");
    if (!Env("TEST_SERVICE_WAITHINT").empty()) service->WaitHint = std::stoul(Env("TEST_SERVICE_WAITHINT"));
    ProcessCommandLine(argc, argv);
    int status = RunDispatcherLoop();
    if (!ServiceAbandoned() && !Env("TEST_SERVICE_DIR").empty()) AppendToFile(Marker("end"), "end");
    return status;
  } catch (const std::exception &e) {
    return ReportFatalError(e);
  }
}
