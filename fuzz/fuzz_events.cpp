// velk.dat of arbitrary bytes: load (twice, the second time in place), then schedule each record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/evdat.h"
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
  static const std::string path = Folder() + "/velk.dat";
  std::string_view bytes(reinterpret_cast<const char *>(data), size);
  try {
    WriteFileAtomic(path, bytes);
    LoadEvents(path);
    WriteFileAtomic(path, bytes);
    LoadEvents(path);
    for (EVENT_DATA *e : EventList) {
      CalcNextTime(*e);
      ApplyProtect(*e);
    }
    GetFreeEventID();
  } catch (const EFileError &) {
  }
  FreeEvents();
  return 0;
}
