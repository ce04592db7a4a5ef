#include "desktop/lockfile.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "engine/global.h"
#include "platform/file.h"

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
  // Never through a link or into another name of a file elsewhere: a new empty file takes the
  // name, as the reply logs do.
  try {
    ReplacePrivateFile(path, "");
  } catch (const EFileError &) {
  }
  g_owned = true;
}

void DeleteLockFile() {
  if (g_owned.exchange(false)) ::unlink(g_path);
}
