#include "engine/plugin.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/macroconv.h"
#include "engine/misc.h"
#include "engine/reply.h"
#include "engine/sockcmd.h"
#include "platform/file.h"
#include "platform/winsock.h"

namespace {

// A name for the library open on Fd that no object loaded before has had. dlopen hands back an
// object already loaded under the same name without looking at the file, and a library that
// stays loaded (linked -z nodelete, or holding unique symbols) keeps the name of a descriptor
// number long since reused. The kernel reads "./" and "/" between "fd/" and the number as
// nothing, so a count spelt in them makes every name new. The same file already loaded is still
// found (by device and inode, which its mapping keeps from going to another file).
std::string UnusedModuleName(int Fd) {
  static std::atomic<uint64_t> loads{0};
  const uint64_t count = ++loads;
  std::string name = "/proc/self/fd/";
  for (int bit = static_cast<int>(std::bit_width(count)) - 1; bit >= 0; --bit)
    name += (count >> bit) & 1 ? "./" : "/";
  return name + std::to_string(Fd);
}

}  // namespace

TPll::TPll(const std::string &DllPath) : Path(DllPath) {
  // Loaded through the descriptor that was checked, so the file judged is the file loaded; the
  // descriptor stays open while the library is loaded: its name in the process leads through it.
  try {
    File = OpenFile(DllPath, O_RDONLY);
  } catch (const EFileError &) {
    return;
  }
  if (!RootAloneCanChange(File.get())) {
    File.reset();
    return;
  }
  Module = dlopen(UnusedModuleName(File.get()).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Module) File.reset();
}

TPll::~TPll() {
  if (Module) dlclose(Module);
  Module = nullptr;
}

template <typename Proc>
Proc TPll::Bind(TExport<Proc> &Export, const char *Name) {
  if (!Export.Bound && Module) {
    Export.Address = reinterpret_cast<Proc>(dlsym(Module, Name));
    Export.Bound = true;
  }
  return Export.Address;
}

uint16_t TPll::GetVersion() {
  const PLL_VersionProc proc = Bind(Version, "PLL_Version");
  return proc ? proc() : 0;
}

void TPll::SetModuleName() {
  if (const PLL_SetModuleNameProc proc = Bind(ModuleName, "PLL_SetModuleName")) proc(Path.c_str());
}

void TPll::Setup(uint16_t Code, uint16_t Value) {
  if (const PLL_SetupProc proc = Bind(SetupExport, "PLL_Setup")) proc(Code, Value);
}

int32_t TPll::UpdateExecute(HTTP_REQUEST *Request, const EVENT_DATA *Event, char *Reply, int32_t ReplySize) {
  const PLL_UpdateExecuteProc proc = Bind(UpdateExecuteExport, "PLL_UpdateExecute");
  return proc ? proc(Request, Event, Reply, ReplySize) : 84;
}

void TPll::SetPumpHook(PllPumpHook Hook) {
  if (const PLL_SetPumpHookProc proc = Bind(PumpHook, "PLL_SetPumpHook")) proc(Hook);
}

void DecodeResponse(PLAGIN_DATA &Def, char *Buf) {
  if (!Buf || !*Buf) return;
  if (Def.Encode == "*") Def.Encode = DetectCharset(Buf);
  std::string enc = Def.Encode;
  for (char &c : enc)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string converted;
  if (enc == "JIS")
    converted = JisToSjis(Buf);
  else if (enc == "EUC")
    converted = EucToSjis(Buf);
  else
    return;
  // Neither conversion makes a text longer; should one ever do, the text is cut where the old
  // one ended rather than written past it.
  std::string_view fitted = CutSjis(converted, std::strlen(Buf));
  std::memcpy(Buf, fitted.data(), fitted.size());
  Buf[fitted.size()] = '\0';
}

namespace {

// Network errors of a request or a plug-in as result codes.
int32_t NetworkFailure(int32_t r) { return r == kWsaTimedOut ? 93 : 92; }

std::string ExtraParameters(const EVENT_DATA *Event) {
  char name[32];
  std::snprintf(name, sizeof name, "id%.6d.prm", Event ? Event->ID : 0);
  std::string text = LoadTextFile(AppDir + name);
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

int32_t HttpUpdate(const EVENT_DATA *Event, PLAGIN_DATA &Def, HTTP_REQUEST &Req, char *Buf, int32_t BufSize) {
  std::string extra = ExtraParameters(Event);
  int32_t r = SendHttpRequest(Req, extra.c_str(), Buf, BufSize);
  DecodeResponse(Def, Buf);
  int32_t code;
  if (r != 0)
    code = NetworkFailure(r);
  else if (!*Buf)
    code = 94;
  else
    code = AnalyzeResponse(Buf, Def);
  if (r != 0 || !(code == 80 || (code >= 300 && code <= 399))) return code;

  // One redirect. The header is read from a copy: the buffer keeps the whole first reply
  // for the log when the redirect is not followed.
  std::string reply(Buf);
  const char *location = GetLocationHeader(reply.data());
  if (!location) return code;
  std::string marker;
  ParseUrl(Req, location, marker);
  // A relative Location names no server; sending it could only fail, and an empty answer
  // must not pass as success.
  if (!*Req.Host) return 94;
  r = SendHttpRequest(Req, extra.c_str(), Buf, BufSize);
  DecodeResponse(Def, Buf);
  if (r != 0) return NetworkFailure(r);
  if (!*Buf) return 94;
  return AnalyzeResponse(Buf, Def);
}

int32_t PluginUpdate(const EVENT_DATA *Event, PLAGIN_DATA &Def, HTTP_REQUEST &Req, char *Buf,
                     int32_t BufSize) {
  Req.IsPost = 0;
  // The name comes from a definition file: it must stay inside plug-in/.
  if (!IsPlainFileName(Def.Method)) return 84;
  bool usable = false;
  int32_t r = 0;
  {
    TPll pll(AppDir + "plug-in/" + Def.Method + ".pll");
    usable = pll.GetVersion() >= PluginMinVersion;
    if (usable) {
      pll.SetModuleName();
      pll.Setup(0, static_cast<uint16_t>(Settings.NetworkTimeout));
      // The library has a socket layer of its own: this thread's hook (the window's message
      // pump, or none) reaches its waits only when handed over.
      pll.SetPumpHook(GetPumpHook());
      r = pll.UpdateExecute(&Req, Event, Buf, BufSize);
      if (BufSize > 0) Buf[BufSize - 1] = '\0';  // a plug-in that forgot its NUL
    }
    DecodeResponse(Def, Buf);
  }
  if (!usable) return 84;
  if (r != 0) return NetworkFailure(r);
  // A plug-in that claims success but leaves nothing to classify has not updated anything.
  if (!*Buf) return 94;
  return AnalyzeResponse(Buf, Def);
}

}  // namespace

int32_t ExecuteUpdate(const EVENT_DATA *Event, PLAGIN_DATA &Def, char *Buf, int32_t BufSize) {
  HTTP_REQUEST req;
  InitHttpRequest(req);
  SetProxy(req, Settings.Proxy ? 1 : 0, Settings.ProxyServer.c_str(), Settings.ProxyPort);
  std::string marker;
  ParseUrl(req, Def.Script.c_str(), marker);

  std::string method = Def.Method;
  for (char &c : method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (method == "MACRO") return ExecuteMacro(req, Def, Buf, BufSize);
  if (method == "POST" || method == "GET") {
    req.IsPost = method == "POST" ? 1 : 0;
    return HttpUpdate(Event, Def, req, Buf, BufSize);
  }
  return PluginUpdate(Event, Def, req, Buf, BufSize);
}
