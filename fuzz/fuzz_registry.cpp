// The registry store's value file: read whatever it holds, then a written value reads back.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Runs once per process. It makes a scratch directory, memory-backed when possible, points
  // VELK_REGISTRY_DIR at it, creates the key's directory and removes the whole tree at exit. Every
  // run reuses the values path it returns.
  static std::string values = [] {
    // Memory-backed when possible: every input is written to the file.
    char tmpl[] = "/dev/shm/velk-fuzz-registry-XXXXXX";
    char fallback[] = "/tmp/velk-fuzz-registry-XXXXXX";
    char *made = mkdtemp(tmpl);
    if (!made) made = mkdtemp(fallback);
    if (!made) std::abort();
    // Static so that the atexit lambda, which captures nothing, can still reach it.
    static std::string root = made;
    setenv("VELK_REGISTRY_DIR", made, 1);
    std::atexit([] { std::filesystem::remove_all(root); });
    std::filesystem::create_directories(root + "/HKEY_CURRENT_USER/Key");
    return root + "/HKEY_CURRENT_USER/Key/.values";
  }();
  // Each run overwrites the value file with the raw input before the key is opened. The reads that
  // follow therefore parse arbitrary bytes.
  FILE *f = std::fopen(values.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  TRegistry reg;
  if (!reg.OpenKey("Key", false)) std::abort();
  std::string in(reinterpret_cast<const char *>(data), size);
  // Splits the input in half: "abcde" gives name "vab" and value "cde". The leading 'v' means the
  // name is never empty and never equals "n".
  std::string name = "v" + in.substr(0, in.size() / 2), value = in.substr(in.size() / 2);
  (void)reg.ReadString(name);
  (void)reg.ReadInteger(name);
  reg.WriteString(name, value);
  if (reg.ReadString(name) != value || reg.GetDataType(name) != REG_SZ) std::abort();
  reg.WriteInteger("n", static_cast<int32_t>(size));
  // Writing a second value must leave the first one readable as it was written.
  if (reg.ReadInteger("n") != static_cast<int32_t>(size) || reg.ReadString(name) != value) std::abort();
  return 0;
}
