#include "plugins/common/pllsettings.h"

#include <dlfcn.h>

#include <mutex>

#include "engine/settings.h"

namespace {
// Values of up to this many bytes are read.
constexpr size_t kSettingSize = 1024;

std::mutex g_nameLock;
std::string g_moduleName;  // as the program told it; empty until then
}  // namespace

void SetPluginModuleName(std::string_view FileName) {
  std::lock_guard<std::mutex> lock(g_nameLock);
  try {
    g_moduleName = FileName;
  } catch (...) {
    g_moduleName.clear();  // out of memory: no name rather than an earlier one
  }
}

std::string PluginSettingsPath() {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_nameLock);
    path = g_moduleName;
  }
  if (path.empty()) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&PluginSettingsPath), &info) || !info.dli_fname)
      return std::string();
    path = info.dli_fname;
    // Loaded through a descriptor: that name leads to the file (a link's target), whose folder
    // may be anybody's, not to the name the program loaded.
    if (path.rfind("/proc/", 0) == 0) return std::string();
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
