#include "platform/file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

bool ReadWholeFile(const std::string &path, std::string &out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw EFileError(path, errno, "cannot open");
  }
  FileHandle h(fd);
  char buf[65536];
  for (;;) {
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
  std::string dir = ".";
  std::string::size_type slash = path.rfind('/');
  if (slash != std::string::npos) dir = path.substr(0, slash == 0 ? 1 : slash);
  std::string tmp = path + ".tmpXXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) throw EFileError(path, errno, "cannot create");
  FileHandle h(fd);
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
  ssize_t n;
  do {
    n = ::write(h.get(), data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw EFileError(path, errno, "cannot write");
  if (static_cast<size_t>(n) != data.size()) throw EFileError(path, EIO, "short write");
}

bool CreateDir(const std::string &path) { return ::mkdir(path.c_str(), 0755) == 0; }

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
