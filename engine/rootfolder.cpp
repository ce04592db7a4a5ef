#include "engine/rootfolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "engine/settings.h"
#include "platform/eventlog.h"
#include "platform/file.h"
#include "platform/scm.h"

namespace {

// Part of the refusal's one line (Shift-JIS): control bytes, which would break the line or which
// a terminal would obey, become '?'; no Shift-JIS character holds one.
std::string OneLine(std::string sjis) {
  for (char &c : sjis)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return sjis;
}

// A name of the system's in the refusal.
std::string Shown(const std::string &name) { return OneLine(SystemTextToSjis(name)); }

const char *Noun(TRootProcess process) {
  switch (process) {
    case TRootProcess::kWindowed:
      return "the windowed program";
    case TRootProcess::kService:
      return "a root service";
    case TRootProcess::kInstall:
      return "a root service installed by `velk -install`";
  }
  return "";
}

// Whether `where` is `path` or a folder on its way (rather than somewhere a link led).
bool OnTheWay(const std::string &where, const std::string &path) {
  return where == "/" || where == path || path.rfind(where + "/", 0) == 0;
}

// A folder to list: where it is, and the way from the program folder it was reached by.
struct TFolder {
  std::string real, shown;
};

class TCheck {
 public:
  explicit TCheck(TRootProcess process) : process_(process) {}

  // Judges the program folder and everything in it, then the credential file; false with the
  // refusal in `result`.
  bool Run() {
    std::string program;
    if (!ProgramFilePath(program)) {
      const int error = errno;
      return CannotCheck("/proc/self/exe", error);
    }
    struct stat st {};
    if (::lstat(program.c_str(), &st) != 0) return CannotCheck(program, errno);
    folder_ = program.substr(0, program.rfind('/'));
    std::string reached;
    if (!Passes(folder_, folder_, reached)) return false;
    if (!Walk({reached, folder_})) return false;
    // Read only after plug-in/ passed: by now root alone could have written the setting.
    std::string credentials;
    return CredentialFile(credentials) && Passes(credentials, credentials, reached);
  }

  TRootRefusal result;

 private:
  bool Refuse(std::string why) {
    result.why = std::move(why);
    return false;
  }

  // `shown` is Shift-JIS already; `error` the system's text.
  bool Uncheckable(const std::string &shown, const std::string &error) {
    return Refuse(shown + " cannot be checked (" + SystemTextToSjis(error) + "); " + Noun(process_) +
                  " runs only what root alone can change");
  }

  bool CannotCheck(const std::string &path, int error) {
    return Uncheckable(Shown(path), std::strerror(error));
  }

  // The fix for `w`, found on the way to `entry`.
  std::string Fix(const TOtherWriter &w, const std::string &entry) const {
    if (!OnTheWay(w.where, entry)) return "remove the link or let it lead only to what root alone can change";
    if (w.where != folder_ && OnTheWay(w.where, folder_))
      return "move the program folder into a folder only root can write, such as /opt";
    if (w.kind != TOtherWriter::kUser) return "make it writable by root alone";
    if (w.where == folder_) {
      if (process_ == TRootProcess::kWindowed) return "start it as that user, or give the folder to root";
      std::string user, group;
      if (process_ == TRootProcess::kService && ServiceAccountOf(folder_ + "/", user, group) && !user.empty())
        return "install it with `velk -install`, which runs it as that user, or give the folder to root";
    }
    return "give it to root";
  }

  // Whether only root can change `path` (reached from the program folder as `entry`) and the
  // way to it; `reached` receives where it finally leads ("" when it does not exist).
  bool Passes(const std::string &path, const std::string &entry, std::string &reached) {
    const TOtherWriter w = OtherWriter(path, false);
    reached = w.reached;
    std::string shown = Shown(w.where);
    if (!OnTheWay(w.where, entry)) shown += " (reached through " + Shown(entry) + ")";
    const std::string noun = Noun(process_);
    switch (w.kind) {
      case TOtherWriter::kNoOne:
        return true;
      case TOtherWriter::kUser:
        result.user = w.name;
        result.changeable = true;
        return Refuse(shown + " is writable by user " + Shown(w.name) + "; " + noun +
                      " would run that user's commands as root: " + Fix(w, entry));
      case TOtherWriter::kGroup:
        result.changeable = true;
        return Refuse(shown + " is writable by group " + Shown(w.name) + "; " + noun +
                      " would run that group's commands as root: " + Fix(w, entry));
      case TOtherWriter::kEveryone:
        result.changeable = true;
        return Refuse(shown + " is writable by every user; " + noun +
                      " would run their commands as root: " + Fix(w, entry));
      case TOtherWriter::kUnknown:
        break;
    }
    return Uncheckable(shown, w.name);
  }

  // Every entry of `top` and of every folder in it, folders reached through links included;
  // each folder is listed once (a link back to one ends there) and only after it was judged:
  // a listing is worth nothing before.
  bool Walk(const TFolder &top) {
    std::vector<TFolder> todo{top};
    std::set<std::pair<dev_t, ino_t>> listed;
    std::vector<std::string> names;
    while (!todo.empty()) {
      const TFolder f = std::move(todo.back());
      todo.pop_back();
      struct stat st {};
      if (::lstat(f.real.c_str(), &st) != 0) return CannotCheck(f.shown, errno);
      if (!listed.insert({st.st_dev, st.st_ino}).second) continue;
      if (!FolderEntries(f.real, names)) return CannotCheck(f.shown, errno);
      std::sort(names.begin(), names.end());
      std::vector<TFolder> below;
      for (const std::string &name : names) {
        const std::string real = (f.real == "/" ? "" : f.real) + "/" + name, shown = f.shown + "/" + name;
        std::string reached;
        if (!Passes(real, shown, reached)) return false;
        if (!reached.empty() && ::lstat(reached.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
          below.push_back({reached, shown});
      }
      todo.insert(todo.end(), below.rbegin(), below.rend());
    }
    return true;
  }

  // The credential file frennik reads, by its setting; false with the refusal when the setting
  // leads out of the folder or cannot be read.
  bool CredentialFile(std::string &path) {
    const std::string ini = folder_ + "/plug-in/frennik.ini";
    std::string value;
    try {
      ReadIniString("Settings", "CredentialFile", "plug-in/frennik.pem", ini, 1025, value);
    } catch (const EFileError &e) {
      return CannotCheck(ini, e.error());
    }
    if (!IsFolderRelativePath(value))
      return Refuse(Shown(ini) + " names a CredentialFile outside the program folder (" + OneLine(value) +
                    "); " + Noun(process_) + " reads only what is in the folder: name a file in it");
    path = folder_ + "/" + value;
    return true;
  }

  const TRootProcess process_;
  std::string folder_;  // without a trailing '/'
};

}  // namespace

TRootRefusal RootFolderRefusal(TRootProcess process) {
  TCheck check(process);
  check.Run();
  return check.result;
}

bool RootMayRunFromFolder() {
  if (::geteuid() != 0) return true;
  const std::string why = RootFolderRefusal(TRootProcess::kWindowed).why;
  if (why.empty()) return true;
  WriteConsoleError("velk: " + why);
  return false;
}
