#include "plugins/common/pllsettings.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "engine/settings.h"

namespace {
// Values of up to this many bytes are read.
constexpr size_t kSettingSize = 1024;
}  // namespace

std::string PluginSettingsPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void *>(&PluginSettingsPath), &info) || !info.dli_fname) return std::string();
  std::string path = info.dli_fname;
  // Loaded through a descriptor the host keeps open: its name leads to the file.
  if (path.rfind("/proc/self/fd/", 0) == 0) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return std::string();
    path.assign(target, static_cast<size_t>(n));
  }
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  return path + ".ini";
}

std::string ReadPluginSetting(const std::string &FileName, std::string_view Key, std::string_view Default) {
  if (FileName.empty()) return std::string(Default);
  std::string value;
  try {
    ReadIniString("Settings", Key, Default, FileName, kSettingSize, value);
  } catch (...) {
    // A file that cannot be read counts as missing: no exception leaves a plug-in.
    return std::string(Default);
  }
  return value;
}

std::string PluginSetting(std::string_view Key, std::string_view Default) {
  return ReadPluginSetting(PluginSettingsPath(), Key, Default);
}
