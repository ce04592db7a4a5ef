// ipcheck.dat: a text file the user edits.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/global.h"
#include "engine/iphlp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Runs once per process: it makes the folder, points AppDir at it and registers the cleanup.
  static std::string dir = [] {
    // Memory-backed when possible: every input is written to the file.
    char tmpl[] = "/dev/shm/velk-fuzz-ipcheck-XXXXXX";
    char fallback[] = "/tmp/velk-fuzz-ipcheck-XXXXXX";
    char *made = mkdtemp(tmpl);
    // Falls back to /tmp where /dev/shm is missing.
    if (!made) made = mkdtemp(fallback);
    if (!made) std::abort();
    SetAppDir(made);
    std::atexit([] {
      std::remove((AppDir + "ipcheck.dat").c_str());
      rmdir(AppDir.c_str());
    });
    return std::string(made);
  }();
  FILE *f = std::fopen((AppDir + "ipcheck.dat").c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  // Cleared so that the check after loading sees only what this load made.
  IPCheckList.reset();
  LoadIPCheckList();
  // Even an empty file must leave a list.
  if (!IPCheckList) std::abort();
  for (const std::string &url : *IPCheckList) {
    // Every entry must be non-empty, start and end above a space, and hold no line feed.
    if (url.empty() || static_cast<unsigned char>(url.front()) <= ' ' ||
        static_cast<unsigned char>(url.back()) <= ' ' || url.find('\n') != std::string::npos)
      std::abort();
  }
  return 0;
}
