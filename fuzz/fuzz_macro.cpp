// Macro expansion of a template with event fields from the input. The last detected address
// is set, so the address tags never reach the network.
// Input: template, NUL, user, NUL, host, NUL, domain, NUL, options, NUL, password.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/macro.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Settings.CheckIPAddress = "192.0.2.1";
  std::string_view in(reinterpret_cast<const char *>(data), size);
  std::string_view parts[6];
  for (auto &p : parts) {
    size_t z = in.find('\0');
    p = in.substr(0, z);
    in = z == std::string_view::npos ? std::string_view() : in.substr(z + 1);
  }
  EVENT_DATA e;
  std::memset(&e, 0, sizeof e);
  SetField(e.User, parts[1]);
  SetField(e.Host, parts[2]);
  SetField(e.Domain, parts[3]);
  SetField(e.Options, parts[4]);
  SetField(e.Password, parts[5]);
  std::string out;
  ExpandMacro(parts[0], &e, out);
  ExpandIPMacro(parts[0], &e, out);
  return 0;
}
