/*
 * Maps waitable events, threads and a named mutex onto Linux primitives. Each event is a
 * nonblocking eventfd whose counter is nonzero while signalled: SetEvent adds to it, TakeSignal
 * reads it back to zero, and the waits poll the descriptors and take an auto-reset counter only
 * when the wait ends on that event. TThread runs Execute on a pthread and signals its manual-reset
 * ended_ event when Execute returns, which is what WaitFor waits on. NamedMutex holds an exclusive
 * flock on a per-user lock file while its descriptor stays open.
 */
#include "platform/kernelobj.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"

struct KernelHandle {
  int fd;
  bool manualReset;
};

HANDLE CreateEvent(bool manualReset, bool initialState) {
  // Nonblocking, so reading a zero counter fails at once instead of blocking; TakeSignal relies on
  // that.
  int fd = ::eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return new KernelHandle{fd, manualReset};
}

// Several sets before a wait add up in the counter but are taken as one signal.
bool SetEvent(HANDLE h) {
  if (!h) {
    errno = EINVAL;
    return false;
  }
  uint64_t one = 1;
  // A counter at its limit is signalled already.
  return ::write(h->fd, &one, sizeof one) == sizeof one || errno == EAGAIN;
}

// Takes the whole counter; 0 when there was no signal.
static uint64_t TakeSignal(HANDLE h) {
  uint64_t v = 0;
  // A zero counter makes the read fail, which is the no-signal case.
  if (::read(h->fd, &v, sizeof v) != sizeof v) return 0;
  return v;
}

// Restores a counter WaitAll took when the other objects were not all signalled; nothing is
// written for 0.
static void GiveBack(HANDLE h, uint64_t v) {
  if (v) (void)!::write(h->fd, &v, sizeof v);
}

bool ResetEvent(HANDLE h) {
  if (!h) {
    errno = EINVAL;
    return false;
  }
  // Draining an unsignalled event changes nothing, so a reset always succeeds.
  TakeSignal(h);
  return true;
}

bool CloseHandle(HANDLE h) {
  if (!h) {
    errno = EINVAL;
    return false;
  }
  ::close(h->fd);
  delete h;
  return true;
}

namespace {

// Milliseconds left before the deadline, as poll's time-out (-1: no limit).
int Remaining(uint32_t timeoutMs, uint64_t deadline) {
  // Example: deadline 10500 and now 10440 give 60; a passed deadline gives 0, which callers read
  // as time up.
  if (timeoutMs == INFINITE) return -1;
  uint64_t now = MonotonicMs();
  if (now >= deadline) return 0;
  uint64_t left = deadline - now;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A zero time-out only tests whether the counter is nonzero.
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

uint32_t WaitAny(uint32_t count, const HANDLE *handles, uint32_t timeoutMs, uint64_t deadline) {
  std::vector<pollfd> fds(count);
  for (uint32_t i = 0; i < count; ++i) fds[i] = {handles[i]->fd, POLLIN, 0};
  for (;;) {
    int wait = Remaining(timeoutMs, deadline);
    int r = ::poll(fds.data(), count, wait);
    if (r < 0) {
      // An interrupted poll restarts with the time left recomputed.
      if (errno == EINTR) continue;
      return WAIT_FAILED;
    }
    if (r == 0) {
      // A poll that ends with time still left loops; the next Remaining then gives 0 and an empty
      // poll reports the time-out.
      if (wait == 0) return WAIT_TIMEOUT;
      continue;
    }
    // Scanning from index 0 makes the lowest signalled object win.
    for (uint32_t i = 0; i < count; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      // Another waiter may take an auto-reset signal first; then this wait goes on.
      if (handles[i]->manualReset || TakeSignal(handles[i])) return WAIT_OBJECT_0 + i;
    }
  }
}

uint32_t WaitAll(uint32_t count, const HANDLE *handles, uint32_t timeoutMs, uint64_t deadline) {
  std::vector<pollfd> fds;
  std::vector<uint64_t> taken(count);
  for (;;) {
    fds.clear();
    for (uint32_t i = 0; i < count; ++i)
      if (!Readable(handles[i]->fd)) fds.push_back({handles[i]->fd, POLLIN, 0});
    if (fds.empty()) {
      // All are signalled: take every auto-reset signal, or give back what was taken.
      bool all = true;
      for (uint32_t i = 0; i < count && all; ++i) {
        taken[i] = 0;
        if (handles[i]->manualReset) {
          all = Readable(handles[i]->fd);
        } else {
          taken[i] = TakeSignal(handles[i]);
          all = taken[i] != 0;
        }
      }
      if (all) return WAIT_OBJECT_0;
      for (uint32_t i = 0; i < count; ++i)
        if (!handles[i]->manualReset) GiveBack(handles[i], taken[i]);
      // A signal taken by another waiter between the check and the take means polling again,
      // unless the time is up.
      if (Remaining(timeoutMs, deadline) == 0) return WAIT_TIMEOUT;
      continue;
    }
    int wait = Remaining(timeoutMs, deadline);
    int r = ::poll(fds.data(), fds.size(), wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return WAIT_FAILED;
    }
    if (r == 0 && wait == 0) return WAIT_TIMEOUT;
  }
}

}  // namespace

uint32_t WaitForMultipleObjects(uint32_t count, const HANDLE *handles, bool waitAll, uint32_t timeoutMs) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    errno = EINVAL;
    return WAIT_FAILED;
  }
  for (uint32_t i = 0; i < count; ++i)
    if (!handles[i]) {
      errno = EINVAL;
      return WAIT_FAILED;
    }
  // Example: timeout 500 at 10000 gives deadline 10500; with INFINITE the deadline is never read
  // because Remaining returns -1 first.
  uint64_t deadline = timeoutMs == INFINITE ? 0 : MonotonicMs() + timeoutMs;
  return waitAll ? WaitAll(count, handles, timeoutMs, deadline)
                 : WaitAny(count, handles, timeoutMs, deadline);
}

uint32_t WaitForSingleObject(HANDLE h, uint32_t timeoutMs) {
  return WaitForMultipleObjects(1, &h, false, timeoutMs);
}

int LastSystemError() { return errno; }

std::string SystemErrorText(int code) {
  // strerrordesc_np returns null for a code it does not know.
  const char *text = ::strerrordesc_np(code);
  return text ? text : "";
}

// --- threads ---

TThread::TThread() {
  // Manual reset, so every WaitFor caller sees the end, not only the first.
  ended_ = CreateEvent(true, false);
  if (!ended_) throw std::runtime_error(std::string("cannot create a thread: ") + std::strerror(errno));
}

TThread::~TThread() {
  // A thread cannot join itself, and a detached one cannot be joined.
  if (started_ && !FreeOnTerminate && !IsCurrentThread()) pthread_join(thread_, nullptr);
  CloseHandle(ended_);
}

void TThread::Start() {
  // exchange makes a second Start do nothing; on failure started_ is cleared so Start can be tried
  // again.
  if (started_.exchange(true)) return;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (FreeOnTerminate) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int e = pthread_create(&thread_, &attr, &TThread::Run, this);
  pthread_attr_destroy(&attr);
  if (e != 0) {
    started_ = false;
    throw std::runtime_error(std::string("cannot start a thread: ") + std::strerror(e));
  }
}

void *TThread::Run(void *p) {
  auto *self = static_cast<TThread *>(p);
  try {
    self->Execute();
  } catch (...) {
    // Caught so no exception leaves the thread routine; the owner reads it through FatalException.
    self->fatal_ = std::current_exception();
  }
  // Read into a local because self is deleted in the first branch below.
  bool freeIt = self->FreeOnTerminate;
  self->finished_ = true;
  if (freeIt) {
    delete self;
  } else {
    SetEvent(self->ended_);
  }
  return nullptr;
}

void TThread::WaitFor() {
  // Waiting from the thread itself would never end.
  if (!started_ || IsCurrentThread()) return;
  WaitForSingleObject(ended_, INFINITE);
}

bool TThread::IsCurrentThread() const { return started_ && pthread_equal(thread_, pthread_self()); }

// --- named mutex ---

std::string NamedMutex::LockFilePath(const std::string &name) {
  const char *dir = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute runtime directory is used: name "app" gives $XDG_RUNTIME_DIR/app.lock, else
  // for user id 1000 /tmp/app-1000.lock.
  if (dir && dir[0] == '/') return std::string(dir) + "/" + name + ".lock";
  // /tmp is shared by every user: the user id keeps one user's lock from blocking another.
  return "/tmp/" + name + "-" + std::to_string(::geteuid()) + ".lock";
}

NamedMutex::Result NamedMutex::Create(const std::string &name) {
  // Any lock this object already holds is released first.
  Close();
  if (!IsPlainFileName(name)) {
    errno = EINVAL;
    return Failed;
  }
  std::string path = LockFilePath(name);
  // O_NOFOLLOW refuses a symbolic link at the path; a new file is readable and writable by its
  // owner only.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Failed;
  struct stat st {};
  // A file planted by someone else could be held by them forever.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    errno = EPERM;
    return Failed;
  }
  // flock belongs to the open file, so a second NamedMutex in the same process also gets
  // AlreadyExists.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return e == EWOULDBLOCK ? AlreadyExists : Failed;
  }
  // The lock lasts as long as fd_ stays open.
  fd_ = fd;
  return Created;
}

void NamedMutex::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

NamedMutex::~NamedMutex() { Close(); }
