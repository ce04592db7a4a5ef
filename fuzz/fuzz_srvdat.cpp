// Service definitions are files anyone may drop into plug-in/: parse arbitrary bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/srvdat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An in-memory file: fast, and nothing is left behind.
  static const int fd = memfd_create("velk-fuzz-srvdat", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  PLAGIN_DATA def;
  InitServiceData(def);
  LoadServiceData(path, def);
  FreeServiceData(def);
  return 0;
}
