// The analysis of an IP-check page on outside input. The input is the marker (up to the first
// NUL, at most 20 bytes as a request holds it), then the page as the client leaves it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/iphlp.h"
#include "engine/sockcmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
  size_t markerLen = nul ? static_cast<size_t>(nul - data) : 0;
  if (markerLen > 20) markerLen = 20;
  std::string marker(reinterpret_cast<const char *>(data), markerLen);
  const size_t skip = nul ? static_cast<size_t>(nul - data) + 1 : 0;
  std::vector<char> reply(data + skip, data + size);
  reply.push_back('\0');
  std::string ip = "stale";
  const int32_t status = AnalyzeIPCheckReply(reply.data(), marker, ip);
  switch (status) {
    case 1:
    case 2:
      // Whatever is taken is a usable dotted address.
      if (ip.empty() || IsInvalidIPAddress(ip)) std::abort();
      if ((status == 1) != IsGlobalIPAddress(ip)) std::abort();
      break;
    case 0:
    case 92:
    case 250:
    case 401:
    case 404:
    case 407:
    case 500:
      if (!ip.empty()) std::abort();
      break;
    default:
      std::abort();
  }
  return 0;
}
