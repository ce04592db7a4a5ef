// One DNS update by the service definition's method (GET, POST, MACRO or an update plug-in),
// and the host side of the plug-in libraries.
#pragma once

#include <cstdint>
#include <string>

#include "engine/records.h"
#include "engine/srvdat.h"
#include "platform/file.h"
#include "plugins/common/pll.h"

// The lowest plug-in interface version accepted.
constexpr uint16_t PluginMinVersion = 1;

// A plug-in library, loaded for one update. Entry points are bound on first use. As root, a
// library that anybody but root can change is not loaded.
class TPll {
 public:
  explicit TPll(const std::string &DllPath);
  ~TPll();
  TPll(const TPll &) = delete;
  TPll &operator=(const TPll &) = delete;

  bool Loaded() const { return Module != nullptr; }
  // 0 when the library or its PLL_Version is missing.
  uint16_t GetVersion();
  // Tells the library the name it was loaded by (its settings are found beside it); skipped
  // when the library lacks PLL_SetModuleName.
  void SetModuleName();
  // Skipped when the library lacks PLL_Setup.
  void Setup(uint16_t Code, uint16_t Value);
  // 84 when the library lacks PLL_UpdateExecute.
  int32_t UpdateExecute(HTTP_REQUEST *Request, const EVENT_DATA *Event, char *Reply, int32_t ReplySize);
  // Hands the library a pump hook for its waits; skipped when it lacks PLL_SetPumpHook.
  void SetPumpHook(PllPumpHook Hook);

 private:
  // An export looked up once; null when the library or the export is missing.
  template <typename Proc>
  struct TExport {
    Proc Address = nullptr;
    bool Bound = false;
  };
  template <typename Proc>
  Proc Bind(TExport<Proc> &Export, const char *Name);

  std::string Path;
  FileHandle File;
  void *Module = nullptr;
  TExport<PLL_VersionProc> Version;
  TExport<PLL_SetModuleNameProc> ModuleName;
  TExport<PLL_SetupProc> SetupExport;
  TExport<PLL_UpdateExecuteProc> UpdateExecuteExport;
  TExport<PLL_SetPumpHookProc> PumpHook;
};

// Carries out the update of Event by Def (already macro-expanded) and returns its result code.
// Buf (BufSize bytes) is left holding the last reply as NUL-terminated Shift-JIS text.
int32_t ExecuteUpdate(const EVENT_DATA *Event, PLAGIN_DATA &Def, char *Buf, int32_t BufSize);
// Converts the reply in Buf to Shift-JIS in place as Def.Encode asks ("*" is replaced by the
// detected encoding).
void DecodeResponse(PLAGIN_DATA &Def, char *Buf);
