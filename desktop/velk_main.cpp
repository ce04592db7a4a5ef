// The program entry: the run mode is chosen from the command line before anything else.
// Any parameter means the service host, which never loads the windowed mode; without one the
// windowed mode is loaded from its module beside the program.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/rootfolder.h"
#include "platform/file.h"
#include "service/VelkService.h"

namespace {

bool HaveDisplay() {
  for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char *value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

int WindowedProgramMain(int argc, char **argv) {
  // Qt aborts without a display; say why instead.
  if (!HaveDisplay()) {
    std::fputs(
        "velk: no display (DISPLAY is not set); the windowed program needs one.\n"
        "Run `velk -service` for the service without windows.\n",
        stderr);
    return 1;
  }
  std::string module = ProgramDir() + "libvelk_desktop.so";
  void *handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "velk: the windowed mode is not available: %s\n", dlerror());
    return 1;
  }
  using Entry = int (*)(int, char **);
  auto entry = reinterpret_cast<Entry>(dlsym(handle, "VelkDesktopMain"));
  if (!entry) {
    std::fprintf(stderr, "velk: the windowed mode is not available: %s\n", dlerror());
    return 1;
  }
  return entry(argc, argv);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) return ServiceProgramMain(argc, argv);
  // As root it would load the windowed module and the plug-ins from its folder.
  if (!RootMayRunFromFolder()) return 1;
  return WindowedProgramMain(argc, argv);
}
