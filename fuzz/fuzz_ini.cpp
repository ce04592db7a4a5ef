// INI text of arbitrary bytes: whole sections, one key, and every setting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/settings.h"
#include "platform/file.h"

namespace {
std::string g_folder;
void RemoveFolder() { std::filesystem::remove_all(g_folder); }

// A folder in memory where there is one: the conversions write the file back (fsync).
std::string Folder() {
  const char *base = std::getenv("TMPDIR");
  std::string root = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : base && *base ? base : "/tmp";
  std::string tmpl = root + "/velk-fuzz-XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  g_folder = tmpl;
  std::atexit(RemoveFolder);
  return tmpl;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = Folder() + "/velk.ini";
  try {
    WriteFileAtomic(path, std::string_view(reinterpret_cast<const char *>(data), size));
    std::string buf;
    ReadIniString("Option", "", "", path, 129, buf);
    if (buf.size() > 128) std::abort();
    ReadIniString("Option", "CheckScriptAuth", "d", path, 3, buf);
    if (buf.size() > 2) std::abort();
    LoadSettings(path);
  } catch (const EFileError &) {
  }
  return 0;
}
