// The detection that combines the adapters, the host name's address and the IP-check pages.
// Kept apart from the adapter code, which needs no HTTP client.
#include <string>

#include "engine/global.h"
#include "engine/iphlp.h"
#include "engine/sockcmd.h"

namespace {

// The host name's address, unless it is a loopback one: Debian and others map the host name to
// 127.0.1.1, which is never the machine's global address.
std::string HostNameAddress() {
  std::string ip = GetHostNameAddress();
  if (ip.rfind("127.", 0) == 0) ip.clear();
  return ip;
}

}  // namespace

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
