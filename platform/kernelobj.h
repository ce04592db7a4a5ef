// Kernel objects: events and waits on several of them (eventfd + poll), threads whose end can
// be waited for, and a named mutex held as a flock on a lock file.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

// Results of the waits, with the values callers compare against.
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;
constexpr uint32_t INFINITE = 0xFFFFFFFF;
constexpr uint32_t MAXIMUM_WAIT_OBJECTS = 64;

// A waitable object. Manual-reset objects stay signalled until reset; a wait that ends on an
// auto-reset object takes its signal.
struct KernelHandle;
using HANDLE = KernelHandle *;

// nullptr with errno set when the system has no descriptor left.
HANDLE CreateEvent(bool manualReset, bool initialState);
bool SetEvent(HANDLE h);
bool ResetEvent(HANDLE h);
bool CloseHandle(HANDLE h);
// WAIT_OBJECT_0 + index of the object that ended the wait (the lowest when several are
// signalled), WAIT_TIMEOUT, or WAIT_FAILED (errno set) for a null handle or a bad count.
// With waitAll, the auto-reset objects are taken together or not at all.
uint32_t WaitForMultipleObjects(uint32_t count, const HANDLE *handles, bool waitAll, uint32_t timeoutMs);
uint32_t WaitForSingleObject(HANDLE h, uint32_t timeoutMs);

// errno of the calling thread, and the system's text for an error code ("" when it has none).
int LastSystemError();
std::string SystemErrorText(int code);

// A thread, created suspended; Execute runs once Start is called. There is no forced
// termination: Terminate only sets the mark that a thread body may look at.
class TThread {
 public:
  TThread();
  virtual ~TThread();
  TThread(const TThread &) = delete;
  TThread &operator=(const TThread &) = delete;

  // Starts the thread (once). A thread with FreeOnTerminate deletes itself when Execute returns;
  // nobody may wait for it or hold on to it after Start.
  void Start();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Started() const { return started_; }
  bool Finished() const { return finished_; }
  // Waits until Execute has returned; at once when the thread never started.
  void WaitFor();
  // Signalled (manual reset) once Execute has returned.
  HANDLE Handle() const { return ended_; }
  // The exception that left Execute, if any.
  std::exception_ptr FatalException() const { return fatal_; }
  bool IsCurrentThread() const;

  bool FreeOnTerminate = false;

 protected:
  virtual void Execute() = 0;

 private:
  static void *Run(void *self);

  pthread_t thread_{};
  HANDLE ended_ = nullptr;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::exception_ptr fatal_;
};

// A mutex known by name to every process of the user: a lock file under $XDG_RUNTIME_DIR
// (else /tmp, with the user id in the name) locked with flock. The lock lasts while the object
// lives, and the system drops it when the process ends.
class NamedMutex {
 public:
  enum Result { Created, AlreadyExists, Failed };
  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex &) = delete;
  NamedMutex &operator=(const NamedMutex &) = delete;
  // Takes the mutex. AlreadyExists when another process holds it; Failed (errno set) when the
  // name is not a plain file name or the lock file cannot be used.
  Result Create(const std::string &name);
  void Close();
  static std::string LockFilePath(const std::string &name);

 private:
  int fd_ = -1;
};
