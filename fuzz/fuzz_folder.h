// A scratch folder for the fuzz targets that go through files, removed when the target ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz_folder {

inline std::string &Path() {
  static std::string path;
  return path;
}

inline void Remove() { std::filesystem::remove_all(Path()); }

// A folder in memory where there is one: the conversions write their files back (fsync).
inline std::string Make() {
  const char *base = std::getenv("TMPDIR");
  std::string root = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : base && *base ? base : "/tmp";
  std::string tmpl = root + "/velk-fuzz-XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  Path() = tmpl;
  std::atexit(Remove);
  return tmpl;
}

}  // namespace fuzz_folder
