#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The folder that holds path ("." for a bare name, "/" for a file at the root).
std::string FolderOf(const std::string &path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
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

FileHandle CreatePrivateFile(const std::string &path) {
  FileHandle h = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (::fchmod(h.get(), 0600) != 0) throw EFileError(path, errno, "cannot protect");
  GiveToFolderOwner(h.get(), path);
  return h;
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

bool ReadWholeFile(const std::string &path, std::string &out, size_t limit) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw EFileError(path, errno, "cannot open");
  }
  FileHandle h(fd);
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
  std::string tmp = path + ".tmpXXXXXX";
  // mkostemp makes the file 0600, so its contents are never readable by others on the way.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) throw EFileError(path, errno, "cannot create");
  FileHandle h(fd);
  GiveToFolderOwner(fd, path);
  // Keep the mode of the file we replace, so a user's choice survives.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = static_cast<int>(st.st_mode & 07777);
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

void AppendToFile(const std::string &path, std::string_view data, int mode) {
  FileHandle h = OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, mode);
  GiveToFolderOwner(h.get(), path);
  ssize_t n;
  do {
    n = ::write(h.get(), data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw EFileError(path, errno, "cannot write");
  if (static_cast<size_t>(n) != data.size()) throw EFileError(path, EIO, "short write");
}

bool CreateDir(const std::string &path) {
  if (::mkdir(path.c_str(), 0755) != 0) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    FileHandle h(fd);
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    GiveToFolderOwner(fd, p);
  }
  return true;
}

void GiveToFolderOwner(int fd, const std::string &path) {
  if (::geteuid() != 0 || fd < 0) return;
  const std::string dir = FolderOf(path);
  struct stat folder {
  }, own{};
  if (::stat(dir.c_str(), &folder) != 0 || ::fstat(fd, &own) != 0) return;
  // Only what is ours (root's) moves, and only into a folder of another user.
  if (folder.st_uid == 0 || own.st_uid != 0) return;
  // A failure leaves the file as it is: still usable by the service.
  [[maybe_unused]] int r = ::fchown(fd, folder.st_uid, folder.st_gid);
}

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

std::vector<std::string> FolderFiles(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = ::opendir(dir.c_str());
  if (!d) return names;
  std::string base = dir;
  if (!base.empty() && base.back() != '/') base += '/';
  while (const dirent *e = ::readdir(d)) {
    struct stat st {};
    if (::stat((base + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

bool DeleteFile(const std::string &path) { return ::unlink(path.c_str()) == 0; }

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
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
