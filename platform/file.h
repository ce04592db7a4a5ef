// File operations. Failures reach callers as EFileError (path + errno);
// every descriptor is opened close-on-exec.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class EFileError : public std::runtime_error {
 public:
  EFileError(std::string path, int error, const std::string &what);
  const std::string &path() const { return path_; }
  int error() const { return error_; }

 private:
  std::string path_;
  int error_;
};

bool FileExists(const std::string &path);
// Whether a regular file is at `path` itself: a symbolic link there does not count.
bool PlainFileExists(const std::string &path);
// Whole file, or std::nullopt-like behaviour through the flag: missing -> false. Throws on I/O
// errors other than ENOENT, and (EFBIG) for a file larger than `limit` bytes.
// With `rootAlone`, as root a file that anybody but root can change (RootAloneCanChange) is
// refused (EPERM), judged on the open file.
bool ReadWholeFile(const std::string &path, std::string &out, size_t limit = SIZE_MAX,
                   bool rootAlone = false);
// Writes a temporary file in the same folder and renames it over `path`;
// a crash or a failed write never leaves half a file. Throws EFileError.
void WriteFileAtomic(const std::string &path, std::string_view data, int mode = 0644);
// Appends with one write() on an O_APPEND descriptor (no interleaving between processes).
// A symbolic link or anything else than a regular file at `path` is refused (EFileError), so a
// link planted in a folder others can write never leads the write elsewhere. As root, a file
// with more than one name (a hard link elsewhere) is not written through either: a new file of
// its mode, holding `data` alone, is renamed over it.
void AppendToFile(const std::string &path, std::string_view data, int mode = 0644);
bool CreateDir(const std::string &path);  // false when it failed (also when it exists)
// Removes the temporary files a killed atomic write left in `dir` (names "<file>.tmpXXXXXX").
void RemoveStaleTempFiles(const std::string &dir);
// Names of the entries of `dir` that are regular files (a link counts as what it points to),
// unsorted; empty when the folder cannot be read.
std::vector<std::string> FolderFiles(const std::string &dir);
// Names of every entry of `dir` but "." and "..", unsorted; empty when it cannot be read.
std::vector<std::string> FolderEntries(const std::string &dir);
// The same; false (errno set) when the folder cannot be read.
bool FolderEntries(const std::string &dir, std::vector<std::string> &names);
bool DeleteFile(const std::string &path);
// A name taken from a file and used as a path component: no separator, no "..", not empty.
bool IsPlainFileName(std::string_view name);
// A path taken from a file that must stay inside a folder: relative, no ".." component.
bool IsFolderRelativePath(std::string_view path);
// Who besides root can change a file or folder, or the way to it. Every component of the way
// is looked at as the system follows it, from "/": each folder must be root's and not
// writable by group or others (a sticky folder may be: there they cannot rename or remove what
// is not theirs), each symbolic link root's, and what the path finally reaches root's and not
// writable by group or others. A way that ends in "." or ".." finally reaches the folder it
// names, as does a link to "/". The first one that fails is named in `where`.
struct TOtherWriter {
  enum Kind { kNoOne, kUser, kGroup, kEveryone, kUnknown };
  Kind kind = kNoOne;
  std::string name;     // the user or group, or for kUnknown the error
  std::string where;    // the component it is about
  std::string reached;  // for kNoOne, what the path finally reaches, without links; "" when missing
};
// A path that does not exist, a link to nothing included, is judged by the folder its missing
// name would be added to (kNoOne when only root can add to it); kUnknown for what cannot be
// looked at. With `stickyProtects`, the sticky rule holds for the last component too.
TOtherWriter OtherWriter(const std::string &path, bool stickyProtects = false);
// As root, whether only root can change an open file: root's, not writable by group or others
// and regular. Always true for other users.
bool RootAloneCanChange(int fd);
// Names of accounts; the number when there is no name.
std::string UserName(uid_t uid);
std::string GroupName(gid_t gid);
// The user's own group; false when there is no such account.
bool UserGroup(uid_t uid, gid_t &gid);
// The folder of the running program, with a trailing '/'.
std::string ProgramDir();
// A text as part of one line of a file: backslash, CR, LF and tab written as \\ \r \n \t.
std::string EscapeLine(std::string_view text);
// The text that EscapeLine wrote (a backslash before any other byte stands for that byte, a
// last backslash for itself).
std::string UnescapeLine(std::string_view line);

// RAII descriptor.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle &) = delete;
  FileHandle &operator=(const FileHandle &) = delete;
  FileHandle(FileHandle &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileHandle &operator=(FileHandle &&o) noexcept;
  ~FileHandle();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// An exclusive lock on the folder itself (flock on its descriptor), held while the handle lives
// and released when the process ends in any way. An empty handle when another process holds
// it; throws EFileError when the folder cannot be opened.
FileHandle TryLockFolder(const std::string &dir);

// open(2) with O_CLOEXEC; throws EFileError on failure.
FileHandle OpenFile(const std::string &path, int flags, int mode = 0644);
// Replaces `path` with a file of mode 0600 holding `data`, through a temporary file and a
// rename: the file that was there is never written or truncated, whatever other names it has.
// A symbolic link or anything else than a regular file at `path` is refused. Throws EFileError.
void ReplacePrivateFile(const std::string &path, std::string_view data);
// Writes all bytes (retrying short writes); returns bytes written before an error.
size_t WriteAll(int fd, const void *data, size_t size);
// Reads up to size bytes (retrying short reads); returns bytes read (fewer only at end of file).
size_t ReadFull(int fd, void *data, size_t size);
