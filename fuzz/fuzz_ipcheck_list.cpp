// ipcheck.dat: a text file the user edits.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/global.h"
#include "engine/iphlp.h"
#include "platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string dir = [] {
    char tmpl[] = "/tmp/velk-fuzz-ipcheck-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    SetAppDir(tmpl);
    return std::string(tmpl);
  }();
  WriteFileAtomic(AppDir + "ipcheck.dat", std::string_view(reinterpret_cast<const char *>(data), size));
  IPCheckList.reset();
  LoadIPCheckList();
  if (!IPCheckList) std::abort();
  for (const std::string &url : *IPCheckList) {
    if (url.empty() || static_cast<unsigned char>(url.front()) <= ' ' ||
        static_cast<unsigned char>(url.back()) <= ' ' || url.find('\n') != std::string::npos)
      std::abort();
  }
  return 0;
}
