// INI text of arbitrary bytes: whole sections, one key, and every setting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/settings.h"
#include "fuzz/fuzz_folder.h"
#include "platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = fuzz_folder::Make() + "/velk.ini";
  try {
    WriteFileAtomic(path, std::string_view(reinterpret_cast<const char *>(data), size));
    std::string buf;
    // With a limit of 129 the text read may hold at most 128 bytes.
    ReadIniString("Option", "", "", path, 129, buf);
    if (buf.size() > 128) std::abort();
    // A limit of 3 allows at most 2 bytes.
    ReadIniString("Option", "CheckScriptAuth", "d", path, 3, buf);
    if (buf.size() > 2) std::abort();
    // Reads every setting from the same fuzzed file.
    LoadSettings(path);
  } catch (const EFileError &) {
  }
  // File errors end the input quietly; any other exception reaches the fuzzer.
  return 0;
}
