#include "desktop/lockfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "engine/global.h"

namespace {
// Kept in plain memory: an X server that goes away ends the program through exit(), and the
// atexit handler that deletes the file must not depend on objects being destroyed.
char g_path[PATH_MAX];
std::atomic<bool> g_owned{false};
}  // namespace

void CreateLockFile() {
  const std::string path = AppDir + "lock.dat";
  if (path.size() >= sizeof g_path) return;
  std::memcpy(g_path, path.c_str(), path.size() + 1);
  int fd = ::open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  g_owned = true;
}

void DeleteLockFile() {
  if (g_owned.exchange(false)) ::unlink(g_path);
}
