// The exports of a plug-in that defines no PLL_UpdateExecute of its own: the build pulls this
// file in for it (plugins/CMakeLists.txt), and the plug-in supplies PllUpdate and
// PllHonoursSetup.
#include <type_traits>

#include "platform/winsock.h"
#include "plugins/common/pll.h"
#include "plugins/common/pllhttp.h"
#include "plugins/common/pllsettings.h"

static_assert(std::is_same_v<PllPumpHook, PumpHook>);

PLL_EXPORT uint16_t PLL_Version() { return PllInterfaceVersion; }
PLL_EXPORT uint16_t PLL_ModuleVersion() { return PllModuleVersion; }

PLL_EXPORT void PLL_Setup(uint16_t Code, uint16_t Value) {
  if (Code == 0 && PllHonoursSetup) PluginTimeout = Value;
}

// This library carries its own socket layer: the program's hook reaches its waits only
// through here. Set for the calling thread, the one that runs the update.
PLL_EXPORT void PLL_SetPumpHook(PllPumpHook Hook) { SetPumpHook(Hook); }

// The settings file is found beside this name.
PLL_EXPORT void PLL_SetModuleName(const char *FileName) { SetPluginModuleName(FileName ? FileName : ""); }

PLL_EXPORT int32_t PLL_UpdateExecute(HTTP_REQUEST *Request, const EVENT_DATA *Event, char *Reply,
                                     int32_t ReplySize) {
  if (!Request || !Reply || ReplySize < 2) return PllIncomplete;
  try {
    return PllUpdate(*Request, Event, Reply, ReplySize);
  } catch (...) {
    // Out of memory half-way: no exception may leave the plug-in.
    return WSAENOBUFS;
  }
}
