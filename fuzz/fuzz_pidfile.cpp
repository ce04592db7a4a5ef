// pppd's per-link pid file of arbitrary bytes: a pid in range and an interface name that can
// name nothing but an interface.
#include <net/if.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ras_backend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int pid = -1;
  std::string ifname = "x";
  bool ok = PppParsePidFile(std::string_view(reinterpret_cast<const char *>(data), size), pid, ifname);
  if (ok && pid <= 0) std::abort();
  if (!ok && (pid != 0 || !ifname.empty())) std::abort();
  if (ifname.size() >= IFNAMSIZ || ifname.find('/') != std::string::npos ||
      ifname.find('\n') != std::string::npos)
    std::abort();
  return 0;
}
