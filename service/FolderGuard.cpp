#include "service/FolderGuard.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/eventlog.h"
#include "platform/file.h"
#include "platform/scm.h"
#include "service/NTObj.h"

namespace {

// The entries of `dir` whose names match one of the patterns, sorted.
std::vector<std::string> Matching(const std::string &dir, std::initializer_list<const char *> patterns) {
  std::vector<std::string> paths;
  for (const std::string &name : FolderEntries(dir))
    for (const char *pattern : patterns)
      if (::fnmatch(pattern, name.c_str(), 0) == 0) {
        paths.push_back(dir + name);
        break;
      }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Why root must not serve `path`, as the text the operator reads; "" when only root can
// change it.
std::string Refusal(const std::string &path, bool stickyProtects) {
  const TOtherWriter w = OtherWriter(path, stickyProtects);
  const std::string shown = SystemTextToSjis(path);
  switch (w.kind) {
    case TOtherWriter::kNoOne:
      return "";
    case TOtherWriter::kUser:
      return shown + " is writable by user " + SystemTextToSjis(w.name) +
             "; a root service would run that user's commands as root: install it with `velk -install`, "
             "which runs it as that user, or give the folder to root";
    case TOtherWriter::kGroup:
      return shown + " is writable by group " + SystemTextToSjis(w.name) +
             "; a root service would run that group's commands as root: make it writable by root alone";
    case TOtherWriter::kEveryone:
      return shown +
             " is writable by every user; a root service would run their commands as root: make it writable "
             "by root alone";
    case TOtherWriter::kUnknown:
      break;
  }
  return shown + " cannot be checked (" + SystemTextToSjis(w.name) +
         "); a root service runs only what root alone can change";
}

}  // namespace

bool RootMayServeFolder(const std::string &Folder, const std::string &Source) {
  if (::geteuid() != 0) return true;
  std::string dir = Folder;
  if (dir.empty() || dir.back() != '/') dir += '/';
  // The folders above it, from "/" down: one that others can write lets them move the
  // folder away and put another in its place. In a sticky folder they cannot.
  std::vector<std::pair<std::string, bool>> paths;
  for (std::string::size_type slash = dir.find('/'); slash + 1 < dir.size(); slash = dir.find('/', slash + 1))
    paths.emplace_back(slash == 0 ? "/" : dir.substr(0, slash), true);
  paths.emplace_back(dir.substr(0, dir.size() - 1), false);
  std::string program;
  if (ProgramFilePath(program)) paths.emplace_back(program, false);
  paths.emplace_back(dir + "plug-in", false);
  for (const std::string &p : Matching(dir, {"velk.dat", "velk.ini", "ipcheck.dat", "id*.prm"}))
    paths.emplace_back(p, false);
  for (const std::string &p : Matching(dir + "plug-in/", {"*.pll", "*.plg"})) paths.emplace_back(p, false);
  for (const auto &[path, stickyProtects] : paths) {
    const std::string why = Refusal(path, stickyProtects);
    if (why.empty()) continue;
    WriteConsoleError(why);
    TEventLog(Source).LogMessage(elError, why);
    return false;
  }
  return true;
}
