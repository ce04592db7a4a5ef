#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace {

// What a write of ours may go into: a regular file.
void RefuseForeignFile(const std::string &path, const struct stat &st) {
  if (!S_ISREG(st.st_mode)) throw EFileError(path, EINVAL, "not a regular file");
}

// Opens a file to write without following a link at its last component and refuses what is
// not a regular file (a FIFO planted there would block, a device would take the bytes).
FileHandle OpenRegularForWriting(const std::string &path, int flags, int mode) {
  FileHandle h = OpenFile(path, flags | O_WRONLY | O_NOFOLLOW | O_NONBLOCK, mode);
  struct stat st {};
  if (::fstat(h.get(), &st) != 0) throw EFileError(path, errno, "cannot open");
  RefuseForeignFile(path, st);
  ::fcntl(h.get(), F_SETFL, ::fcntl(h.get(), F_GETFL) & ~O_NONBLOCK);
  return h;
}

// Writes `data` to a new file beside `path` and renames it over `path`, with `mode`, or with
// `keepMode` the mode of the regular file that was there.
void ReplaceThroughRename(const std::string &path, std::string_view data, int mode, bool keepMode) {
  std::string tmp = path + ".tmpXXXXXX";
  // mkostemp makes the file 0600, so its contents are never readable by others on the way.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) throw EFileError(path, errno, "cannot create");
  FileHandle h(fd);
  // Keep the mode of the file we replace, so a user's choice survives. A link is replaced by
  // the rename, not followed, so what it points to lends us nothing.
  struct stat st {};
  if (keepMode && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    mode = static_cast<int>(st.st_mode & 07777);
  ::fchmod(fd, static_cast<mode_t>(mode));
  if (WriteAll(fd, data.data(), data.size()) != data.size() || ::fsync(fd) != 0) {
    int e = errno ? errno : EIO;
    h.reset();
    ::unlink(tmp.c_str());
    throw EFileError(path, e, "cannot write");
  }
  h.reset();
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw EFileError(path, e, "cannot replace");
  }
}

}  // namespace

EFileError::EFileError(std::string path, int error, const std::string &what)
    : std::runtime_error(what + ": " + path + ": " + std::strerror(error)),
      path_(std::move(path)),
      error_(error) {}

FileHandle &FileHandle::operator=(FileHandle &&o) noexcept {
  if (this != &o) {
    reset(o.fd_);
    o.fd_ = -1;
  }
  return *this;
}

FileHandle::~FileHandle() { reset(); }

void FileHandle::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

FileHandle OpenFile(const std::string &path, int flags, int mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw EFileError(path, errno, "cannot open");
  return FileHandle(fd);
}

FileHandle TryLockFolder(const std::string &dir) {
  FileHandle h = OpenFile(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
  int r;
  do {
    r = ::flock(h.get(), LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return h;
  if (errno == EWOULDBLOCK) return FileHandle();
  throw EFileError(dir, errno, "cannot lock");
}

void ReplacePrivateFile(const std::string &path, std::string_view data) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) RefuseForeignFile(path, st);
  ReplaceThroughRename(path, data, 0600, false);
}

size_t WriteAll(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t ReadFull(int fd, void *data, size_t size) {
  char *p = static_cast<char *>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFileError("", errno, "cannot read");
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool FileExists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PlainFileExists(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ReadWholeFile(const std::string &path, std::string &out, size_t limit, bool rootAlone) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw EFileError(path, errno, "cannot open");
  }
  FileHandle h(fd);
  if (rootAlone && !RootAloneCanChange(fd)) throw EFileError(path, EPERM, "changeable by others than root");
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit)
    throw EFileError(path, EFBIG, "too large");
  char buf[65536];
  for (;;) {
    if (out.size() > limit) throw EFileError(path, EFBIG, "too large");
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFileError(path, errno, "cannot read");
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

void WriteFileAtomic(const std::string &path, std::string_view data, int mode) {
  ReplaceThroughRename(path, data, mode, true);
}

void AppendToFile(const std::string &path, std::string_view data, int mode) {
  FileHandle h = OpenRegularForWriting(path, O_CREAT | O_APPEND, mode);
  struct stat st {};
  if (::geteuid() == 0 && ::fstat(h.get(), &st) == 0 && st.st_nlink > 1) {
    // Anybody may give root's file another name where hard links are not protected: the bytes
    // would be in that file too. A new file takes the name; the old lines stay with the other
    // name, and nothing of that file is copied (it may be any of root's files).
    h.reset();
    ReplaceThroughRename(path, data, mode, true);
    return;
  }
  ssize_t n;
  do {
    n = ::write(h.get(), data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw EFileError(path, errno, "cannot write");
  if (static_cast<size_t>(n) != data.size()) throw EFileError(path, EIO, "short write");
}

bool CreateDir(const std::string &path) { return ::mkdir(path.c_str(), 0755) == 0; }

void RemoveStaleTempFiles(const std::string &dir) {
  DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  std::string base = dir;
  if (!base.empty() && base.back() != '/') base += '/';
  while (const dirent *e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // "<file>.tmp" and the six characters mkostemp put there.
    const size_t at = name.size() >= 11 ? name.size() - 10 : std::string_view::npos;
    if (at == std::string_view::npos || name.substr(at, 4) != ".tmp") continue;
    bool mkstempTail = true;
    for (char c : name.substr(at + 4))
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) mkstempTail = false;
    if (!mkstempTail) continue;
    const std::string path = base + std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
  ::closedir(d);
}

bool FolderEntries(const std::string &dir, std::vector<std::string> &names) {
  names.clear();
  DIR *d = ::opendir(dir.c_str());
  if (!d) return false;
  errno = 0;
  while (const dirent *e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int e = errno;
  ::closedir(d);
  errno = e;
  return e == 0;
}

std::vector<std::string> FolderEntries(const std::string &dir) {
  std::vector<std::string> names;
  if (!FolderEntries(dir, names)) names.clear();
  return names;
}

std::vector<std::string> FolderFiles(const std::string &dir) {
  std::string base = dir;
  if (!base.empty() && base.back() != '/') base += '/';
  std::vector<std::string> names = FolderEntries(dir);
  std::erase_if(names, [&](const std::string &name) {
    struct stat st {};
    return ::stat((base + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode);
  });
  return names;
}

bool DeleteFile(const std::string &path) { return ::unlink(path.c_str()) == 0; }

namespace {

// Judges one lstat or stat result.
TOtherWriter Judge(const struct stat &st, bool stickyProtects) {
  TOtherWriter w;
  if (st.st_uid != 0) {
    // An owner can always give itself the right to write.
    w.kind = TOtherWriter::kUser;
    w.name = UserName(st.st_uid);
    return w;
  }
  if (S_ISLNK(st.st_mode) || (stickyProtects && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))) return w;
  if (st.st_mode & S_IWOTH) {
    w.kind = TOtherWriter::kEveryone;
  } else if (st.st_mode & S_IWGRP) {
    w.kind = TOtherWriter::kGroup;
    w.name = GroupName(st.st_gid);
  }
  return w;
}

TOtherWriter Unknown(int error) {
  TOtherWriter w;
  w.kind = TOtherWriter::kUnknown;
  w.name = std::strerror(error);
  return w;
}

}  // namespace

TOtherWriter OtherWriter(const std::string &path, bool stickyProtects) {
  // The components still to walk, in front those of a link's target.
  std::deque<std::string> todo;
  const auto push = [&todo](const std::string &p) {
    std::deque<std::string> parts;
    for (std::string::size_type b = 0; b <= p.size();) {
      std::string::size_type e = p.find('/', b);
      if (e == std::string::npos) e = p.size();
      if (e > b) parts.push_back(p.substr(b, e - b));
      b = e + 1;
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
  };
  if (path.empty() || path[0] != '/') return Unknown(EINVAL);
  push(path);
  const auto at = [](TOtherWriter w, const std::string &where) {
    w.where = where.empty() ? "/" : where;
    return w;
  };
  std::string current;  // "" for "/"; never holds a link
  // The folder the walk stands in, judged as what the path finally names or what a missing
  // name would be added to: the sticky bit protects neither (others may add to such a folder).
  const auto judgeCurrent = [&](bool sticky) {
    struct stat st {};
    if (::lstat(current.empty() ? "/" : current.c_str(), &st) != 0) return at(Unknown(errno), current);
    if (TOtherWriter w = Judge(st, sticky); w.kind != TOtherWriter::kNoOne) return at(w, current);
    TOtherWriter w;
    w.reached = current.empty() ? "/" : current;
    return w;
  };
  struct stat st {};
  if (::lstat("/", &st) != 0) return at(Unknown(errno), "");
  if (TOtherWriter w = Judge(st, todo.empty() ? stickyProtects : true); w.kind != TOtherWriter::kNoOne)
    return at(w, "");
  int links = 0;
  bool endsInFolder = true;  // the last component walked was "." or "..", a link to "/", or none
  while (!todo.empty()) {
    const std::string name = todo.front();
    todo.pop_front();
    if (name == "." || name == "..") {
      if (name == "..") current.resize(current.rfind('/') == std::string::npos ? 0 : current.rfind('/'));
      endsInFolder = true;
      continue;
    }
    endsInFolder = false;
    const std::string next = current + "/" + name;
    const bool last = todo.empty();
    if (::lstat(next.c_str(), &st) != 0) {
      // What is not there runs nothing; it can appear only in the folder it would be in, also
      // when a link leads there.
      if (errno != ENOENT) return at(Unknown(errno), next);
      TOtherWriter w = judgeCurrent(false);
      w.reached.clear();
      return w;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link's own mode means nothing; whoever owns it can point it elsewhere.
      if (TOtherWriter w = Judge(st, false); w.kind != TOtherWriter::kNoOne) return at(w, next);
      if (++links > 40) return at(Unknown(ELOOP), next);
      std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
      const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<size_t>(n) >= target.size())
        return at(Unknown(n < 0 ? errno : ENAMETOOLONG), next);
      const std::string to(target.data(), static_cast<size_t>(n));
      if (to.empty()) return at(Unknown(ENOENT), next);
      if (to[0] == '/') current.clear();
      push(to);
      // A target of slashes alone names the folder the walk stands in, as "." would.
      endsInFolder = true;
      continue;
    }
    if (TOtherWriter w = Judge(st, last ? stickyProtects : true); w.kind != TOtherWriter::kNoOne)
      return at(w, next);
    if (!last && !S_ISDIR(st.st_mode)) return at(Unknown(ENOTDIR), next);
    current = next;
  }
  // A way that ends in "." or ".." names the folder it stands in: judged as the last component.
  if (endsInFolder) return judgeCurrent(stickyProtects);
  TOtherWriter w;
  w.reached = current;
  return w;
}

bool RootAloneCanChange(int fd) {
  if (::geteuid() != 0) return true;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && Judge(st, false).kind == TOtherWriter::kNoOne;
}

namespace {

// One account database entry by number, through a getpwuid_r-like lookup.
template <typename Entry, typename Id>
const Entry *LookUp(Id id, int (*lookup)(Id, Entry *, char *, size_t, Entry **), Entry &entry,
                    std::vector<char> &buf) {
  buf.resize(16384);
  Entry *found = nullptr;
  return lookup(id, &entry, buf.data(), buf.size(), &found) == 0 ? found : nullptr;
}

}  // namespace

std::string UserName(uid_t uid) {
  struct passwd pw {};
  std::vector<char> buf;
  const passwd *found = LookUp(uid, ::getpwuid_r, pw, buf);
  return found ? found->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  struct group gr {};
  std::vector<char> buf;
  const group *found = LookUp(gid, ::getgrgid_r, gr, buf);
  return found ? found->gr_name : std::to_string(gid);
}

bool UserGroup(uid_t uid, gid_t &gid) {
  struct passwd pw {};
  std::vector<char> buf;
  const passwd *found = LookUp(uid, ::getpwuid_r, pw, buf);
  if (found) gid = found->pw_gid;
  return found != nullptr;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  return true;
}

bool IsFolderRelativePath(std::string_view path) {
  if (path.empty() || path[0] == '/') return false;
  for (std::string_view::size_type b = 0; b <= path.size();) {
    std::string_view::size_type e = path.find('/', b);
    if (e == std::string_view::npos) e = path.size();
    if (path.substr(b, e - b) == "..") return false;
    b = e + 1;
  }
  return true;
}

std::string ProgramDir() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return "./";
  std::string p(buf, static_cast<size_t>(n));
  std::string::size_type slash = p.rfind('/');
  return slash == std::string::npos ? "./" : p.substr(0, slash + 1);
}

std::string EscapeLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UnescapeLine(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      out += line[i];
      continue;
    }
    char c = line[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}
