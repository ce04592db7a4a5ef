#include "engine/rootfolder.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/settings.h"
#include "platform/eventlog.h"
#include "platform/file.h"
#include "platform/scm.h"

namespace {

struct TEntry {
  std::string path;
  bool folder = false;   // sticky does not protect it: others could add to it
  bool written = false;  // must have one name
};

std::string Shown(const std::string &path) { return SystemTextToSjis(path); }

std::string CannotCheck(const std::string &path, int error) {
  return Shown(path) + " cannot be checked (" + SystemTextToSjis(std::strerror(error)) +
         "); a root service runs only what root alone can change";
}

// Why root must not use `e`; "" when only root can change it and the way to it.
std::string Refusal(const TEntry &e, std::string *user) {
  const TOtherWriter w = OtherWriter(e.path, false);
  // The component at fault, and the entry when a link led there.
  std::string shown = Shown(w.where);
  if (!w.where.empty() && e.path.rfind(w.where, 0) != 0) shown += " (reached through " + Shown(e.path) + ")";
  switch (w.kind) {
    case TOtherWriter::kNoOne:
      break;
    case TOtherWriter::kUser:
      if (user) *user = w.name;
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
      return shown + " cannot be checked (" + SystemTextToSjis(w.name) +
             "); a root service runs only what root alone can change";
  }
  if (!e.written) return "";
  struct stat st {};
  if (::lstat(e.path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_nlink > 1)
    return Shown(e.path) + " has " + std::to_string(st.st_nlink) +
           " names; a root service would write through it into a file elsewhere: remove it";
  return "";
}

// The entries of `dir` (with a trailing '/') whose names match one of the patterns, sorted;
// false (errno) when it cannot be listed.
bool Matching(const std::string &dir, std::initializer_list<const char *> patterns,
              std::vector<std::string> &out) {
  std::vector<std::string> names;
  if (!FolderEntries(dir, names)) return false;
  std::sort(names.begin(), names.end());
  for (const std::string &name : names)
    for (const char *pattern : patterns)
      if (::fnmatch(pattern, name.c_str(), 0) == 0) {
        out.push_back(dir + name);
        break;
      }
  return true;
}

// The credential file frennik reads, by its setting; false with the refusal when the setting
// leads out of the folder or cannot be read.
bool CredentialFile(const std::string &dir, std::string &path, std::string &why) {
  const std::string ini = dir + "plug-in/frennik.ini";
  std::string value;
  try {
    ReadIniString("Settings", "CredentialFile", "plug-in/frennik.pem", ini, 1025, value);
  } catch (const EFileError &e) {
    why = CannotCheck(ini, e.error());
    return false;
  }
  if (!IsFolderRelativePath(value)) {
    why = Shown(ini) + " names a CredentialFile outside the program folder (" + value +
          "); a root service reads only what is in the folder: name a file in it";
    return false;
  }
  path = dir + value;
  return true;
}

}  // namespace

std::string RootFolderRefusal(std::string *user) {
  std::string program;
  if (!ProgramFilePath(program)) return CannotCheck("/proc/self/exe", errno);
  struct stat st {};
  if (::lstat(program.c_str(), &st) != 0) return CannotCheck(program, errno);
  const std::string dir = program.substr(0, program.rfind('/') + 1);
  const TEntry folder{dir.substr(0, dir.size() - 1), true};
  if (std::string why = Refusal(folder, user); !why.empty()) return why;
  std::vector<TEntry> entries{{program}, {dir + "libvelk_desktop.so"}};
  std::vector<std::string> paths;
  if (!Matching(dir, {"velk.dat", "velk.ini", "ipcheck.dat", "id*.prm"}, paths))
    return CannotCheck(dir.substr(0, dir.size() - 1), errno);
  for (std::string &p : paths) entries.push_back({std::move(p)});
  // Each folder is judged before what is in it: a listing is worth nothing before.
  for (const char *sub : {"plug-in", "log"}) {
    const TEntry subFolder{dir + sub, true};
    if (std::string why = Refusal(subFolder, user); !why.empty()) return why;
    paths.clear();
    if (!Matching(subFolder.path + "/", {"*"}, paths) && errno != ENOENT)
      return CannotCheck(subFolder.path, errno);
    for (std::string &p : paths) entries.push_back({std::move(p), false, sub == std::string("log")});
  }
  for (const TEntry &e : entries)
    if (std::string why = Refusal(e, user); !why.empty()) return why;
  // Read only after plug-in/ passed: by now root alone could have written the setting.
  std::string credentials, why;
  if (!CredentialFile(dir, credentials, why)) return why;
  return Refusal({credentials}, user);
}

bool RootMayRunFromFolder() {
  if (::geteuid() != 0) return true;
  const std::string why = RootFolderRefusal();
  if (why.empty()) return true;
  WriteConsoleError(why);
  return false;
}
