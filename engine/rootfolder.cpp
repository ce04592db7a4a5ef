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
  bool written = false;  // a log: must have one name
};

std::string Shown(const std::string &path) { return SystemTextToSjis(path); }

// `shown` is Shift-JIS already; `error` the system's text.
std::string Uncheckable(const std::string &shown, const std::string &error) {
  return shown + " cannot be checked (" + SystemTextToSjis(error) +
         "); a root service runs only what root alone can change";
}

std::string CannotCheck(const std::string &path, int error) {
  return Uncheckable(Shown(path), std::strerror(error));
}

// Whether `where` is `path` or a folder on its way (rather than somewhere a link led).
bool OnTheWay(const std::string &where, const std::string &path) {
  return where == "/" || where == path || path.rfind(where + "/", 0) == 0;
}

// Why root must not use `e`; "" when only root can change it and the way to it.
std::string Refusal(const TEntry &e, std::string *user) {
  // The sticky bit protects none of the entries: in a sticky program folder, plug-in/ or log/
  // others could still add files.
  const TOtherWriter w = OtherWriter(e.path, false);
  // The component at fault, and the entry when a link led there.
  std::string shown = Shown(w.where);
  if (!OnTheWay(w.where, e.path)) shown += " (reached through " + Shown(e.path) + ")";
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
      return Uncheckable(shown, w.name);
  }
  if (!e.written) return "";
  struct stat st {};
  if (::lstat(e.path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_nlink > 1)
    return Shown(e.path) + " has " + std::to_string(st.st_nlink) +
           " names; a root service would write through it into a file elsewhere: remove it";
  return "";
}

// Adds the entries of `dir` (with a trailing '/') whose names match one of the patterns, sorted;
// the error when it cannot be listed, else 0.
int Matching(const std::string &dir, std::initializer_list<const char *> patterns,
             std::vector<std::string> &out) {
  std::vector<std::string> names;
  if (!FolderEntries(dir, names)) return errno;
  std::sort(names.begin(), names.end());
  for (const std::string &name : names)
    for (const char *pattern : patterns)
      if (::fnmatch(pattern, name.c_str(), 0) == 0) {
        out.push_back(dir + name);
        break;
      }
  return 0;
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
  if (!ProgramFilePath(program)) {
    const int error = errno;
    return CannotCheck("/proc/self/exe", error);
  }
  struct stat st {};
  if (::lstat(program.c_str(), &st) != 0) return CannotCheck(program, errno);
  const std::string dir = program.substr(0, program.rfind('/') + 1);
  const TEntry folder{dir.substr(0, dir.size() - 1)};
  if (std::string why = Refusal(folder, user); !why.empty()) return why;
  std::vector<TEntry> entries{{program}, {dir + "libvelk_desktop.so"}};
  std::vector<std::string> paths;
  if (const int error = Matching(dir, {"velk.dat", "velk.ini", "ipcheck.dat", "id*.prm"}, paths))
    return CannotCheck(folder.path, error);
  for (std::string &p : paths) entries.push_back({std::move(p)});
  // Each folder is judged before what is in it: a listing is worth nothing before.
  for (const char *sub : {"plug-in", "log"}) {
    const TEntry subFolder{dir + sub};
    if (std::string why = Refusal(subFolder, user); !why.empty()) return why;
    paths.clear();
    if (const int error = Matching(subFolder.path + "/", {"*"}, paths); error != 0 && error != ENOENT)
      return CannotCheck(subFolder.path, error);
    for (std::string &p : paths) entries.push_back({std::move(p), sub == std::string("log")});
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
