// The detection that combines the adapters, the host name's address and the IP-check pages.
// Kept apart from the adapter code so that the adapter code needs no HTTP client.
#include <string>

#include "engine/global.h"
#include "engine/iphlp.h"
#include "engine/sockcmd.h"
#include "platform/file.h"

// The page reader, beside the HTTP client: Status, and the address found (empty unless Status is
// 1 or 2). CheckScriptAuth sends the configured check page's credentials.
int32_t CheckIPByURL(const std::string &URL, std::string &IP, bool CheckScriptAuth);

std::optional<std::vector<std::string>> IPCheckList;
int32_t IPCheckIndex = 0;

namespace {

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The host name's address, unless it is a loopback one: Debian and others map the host name to
// 127.0.1.1, which is never the machine's global address.
std::string HostNameAddress() {
  std::string ip = GetHostNameAddress();
  if (ip.rfind("127.", 0) == 0) ip.clear();
  return ip;
}

}  // namespace

void LoadIPCheckList() {
  if (IPCheckList) return;
  IPCheckList.emplace();
  std::string text;
  if (!ReadWholeFile(AppDir + "ipcheck.dat", text)) return;
  // Lines end at CR LF, CR or LF; an empty line or a Ctrl-Z ends the list.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n\x1a", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (line.empty()) break;
    size_t b = 0, e = line.size();
    while (b < e && IsBlankOrControl(line[b])) ++b;
    while (e > b && IsBlankOrControl(line[e - 1])) --e;
    if (e > b) IPCheckList->push_back(line.substr(b, e - b));
    if (end >= text.size() || text[end] == '\x1a') break;
    pos = end + 1;
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
}

std::string GetGlobalIPAddress(int Mode, bool RequireGlobal, int32_t *Status) {
  std::string ip;
  int32_t status = 0;
  switch (Mode) {
    case 0:
      ip = GetLocalIPAddress();
      if (ip.empty()) ip = HostNameAddress();
      if (RequireGlobal && !ip.empty() && !IsGlobalIPAddress(ip)) {
        ip.clear();
        if (!Scheduler.CurrentIPCheckURL.empty()) {
          CheckIPByURL(Scheduler.CurrentIPCheckURL, ip, false);
          if (ip.empty()) Scheduler.CurrentIPCheckURL.clear();
        }
        LoadIPCheckList();
        while (ip.empty() && IPCheckList && !IPCheckList->empty()) {
          auto &list = *IPCheckList;
          if (IPCheckIndex < 0) IPCheckIndex = 0;
          CheckIPByURL(list[static_cast<size_t>(IPCheckIndex)], ip, false);
          if (!ip.empty())
            ++IPCheckIndex;
          else
            list.erase(list.begin() + IPCheckIndex);
          if (static_cast<size_t>(IPCheckIndex) >= list.size()) IPCheckIndex = 0;
        }
        if (IPCheckList && IPCheckList->empty()) IPCheckList.reset();
      }
      break;
    case 1:
      ip = GetAdapterIPAddress(Settings.CheckAdapterName);
      if (ip.empty()) ip = HostNameAddress();
      break;
    case 2:
      status = CheckIPByURL(Settings.CheckScript, ip, true);
      break;
    default:
      break;
  }
  if (RequireGlobal && !ip.empty() && !IsGlobalIPAddress(ip)) ip.clear();
  if (Status) *Status = status;
  return ip;
}
