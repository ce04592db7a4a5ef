#include "engine/srvdat.h"

#include <algorithm>

#include "engine/global.h"
#include "engine/misc.h"
#include "engine/settings.h"
#include "platform/file.h"

namespace {

// Every value and every whole section is limited to 1024 characters.
constexpr size_t kValueSize = 1025;
constexpr int kMaxOptions = 200;

std::string Read(const std::string &path, std::string_view section, std::string_view key,
                 size_t size = kValueSize) {
  std::string buf;
  ReadIniString(section, key, "", path, size, buf);
  return buf;
}

// Lines joined by LF back into items; a final LF makes no empty item.
std::vector<std::string> SplitLines(const std::string &s) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start < s.size()) {
    size_t lf = s.find('\n', start);
    if (lf == std::string::npos) lf = s.size();
    items.push_back(s.substr(start, lf - start));
    start = lf + 1;
  }
  return items;
}

// Fills Def from the file; throws EFileError when the file cannot be read.
void ReadDefinition(const std::string &Path, PLAGIN_DATA &Def) {
  Def.Version = Read(Path, "Velk", "Version");
  Def.Name = EucToSjis(Read(Path, "ServiceInfo", "Name"));
  Def.URL = Read(Path, "ServiceInfo", "URL");
  Def.Script = Read(Path, "Updater", "Script");
  Def.Method = Read(Path, "Updater", "Method");
  Def.IPCheck = Read(Path, "Updater", "IPCheck");
  Def.Encode = Read(Path, "Updater", "Encode");
  Def.IPAddress = Read(Path, "Updater", "IPAddress");
  Def.AutoIPAddress = Read(Path, "Updater", "AutoIPAddress");

  Def.Domains = SplitLines(Read(Path, "Domains", ""));
  Def.Response = SplitLines(EucToSjis(Read(Path, "Response", "")));
  Def.Command = SplitLines(Read(Path, "Command", ""));
  Def.Help = EucToSjis(Read(Path, "Help", ""));

  // Each option is "a LF b LF c" within 1024 characters: a leaves room for both LFs,
  // b for the second one.
  constexpr size_t kItem = kValueSize - 1;
  for (int i = 1; i <= kMaxOptions; ++i) {
    std::string n = "O" + std::to_string(i);
    std::string a = Read(Path, "Options", n + "a", kItem - 1);
    if (a.empty()) break;
    std::string b = Read(Path, "Options", n + "b", kItem - a.size() - 1);
    std::string c = Read(Path, "Options", n + "c", kItem - a.size() - b.size() - 1);
    Def.Options.push_back(EucToSjis(a + "\n" + b + "\n" + c));
  }
}

}  // namespace

void InitServiceData(PLAGIN_DATA &Def) {
  Def.Domains.clear();
  Def.Response.clear();
  Def.Command.clear();
  Def.Options.clear();
}

bool LoadServiceData(const std::string &Path, PLAGIN_DATA &Def) {
  if (Path.empty() || !FileExists(Path)) return false;
  InitServiceData(Def);
  try {
    ReadDefinition(Path, Def);
  } catch (const EFileError &) {
    // A definition that exists but cannot be read (no access, disk error) is as unusable as
    // a missing one: callers see a failed load, never a half-filled record.
    Def = PLAGIN_DATA{};
    return false;
  }
  return Def.Version.size() >= 3 && Def.Version.compare(0, 3, "3.0") == 0;
}

void FreeServiceData(PLAGIN_DATA &Def) {
  std::vector<std::string>().swap(Def.Domains);
  std::vector<std::string>().swap(Def.Response);
  std::vector<std::string>().swap(Def.Command);
  std::vector<std::string>().swap(Def.Options);
}

std::string ServiceDataPath(std::string_view Service) {
  if (!IsPlainFileName(Service)) return "";
  return AppDir + "plug-in/" + std::string(Service) + ".plg";
}

std::vector<std::string> ListServiceNames() {
  std::vector<std::string> names;
  constexpr std::string_view kSuffix = ".plg";
  for (const std::string &file : FolderFiles(AppDir + "plug-in/")) {
    std::string_view name = file;
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
    std::string base(name.substr(0, name.size() - kSuffix.size()));
    if (IsPlainFileName(base)) names.push_back(std::move(base));
  }
  std::sort(names.begin(), names.end());
  return names;
}
