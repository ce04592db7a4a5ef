// velk.dat of arbitrary bytes: load (twice, the second time in place), then schedule each record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/evdat.h"
#include "fuzz/fuzz_folder.h"
#include "platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = fuzz_folder::Make() + "/velk.dat";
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
