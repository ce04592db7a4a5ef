// Kernel-object wrappers, the event-log source and the wait for several objects, used by the
// service framework and the service-mode scheduler.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/kernelobj.h"
#include "platform/registry.h"

// The class name of a type as written in the source ("TEvent", "std::runtime_error").
std::string ClassNameOf(const std::type_info &type);

class EKernelObject : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TPersistent {
 public:
  virtual ~TPersistent() = default;
  std::string ClassName() const { return ClassNameOf(typeid(*this)); }
};

// A kernel object whose handle is made on first use and closed with the object.
class TKernelObject : public TPersistent {
 public:
  ~TKernelObject() override;
  // Makes the handle when there is none yet; EKernelObject "Can't create <class>" when that fails.
  HANDLE GetHandle();

  bool KeepHandle = false;
  HANDLE Handle = nullptr;

 protected:
  virtual HANDLE CreateHandle() = 0;
};

class TEvent : public TKernelObject {
 public:
  TEvent();
  bool SetEvent();
  bool ResetEvent();

  bool ManualReset;
  bool InitialState;

 protected:
  HANDLE CreateHandle() override;
};

// Kinds of an entry: each has its event type and event identifier.
enum EventLogKind : int {
  elSuccess = 0,
  elInformation = 1,
  elWarning = 2,
  elError = 3,
  elException = 4,
};

class TExpandRegistry : public TRegistry {};

// An event-log source.
class TEventLog : public TPersistent {
 public:
  explicit TEventLog(const std::string &Name);
  std::string GetSourceName() const;
  void SetSourceName(const std::string &Name);  // at most 63 bytes are kept
  // One entry; dropped silently when it cannot be written. A copy goes to stderr when that is a
  // terminal or the log is out of reach, unless the caller says it has written the text there.
  void LogMessage(int Kind, const std::string &Text, bool CopyToStderr = true) const;
  // Writes the source's key (EventMessageFile, TypesSupported 7); registry failures raise.
  bool RegisterSource(const std::string &MessageFile);
  bool UnregisterSource();

  char SourceName[64];
};

// Never signalled: stands for an object that has nothing to wait for.
extern TEvent *NeverSignalledEvent;

// "<system text> ($<code in upper-case hex>)" for the calling thread's last system error.
std::string SysErrorText();

// Something WaitForObjects can be given: a kernel object, a thread (signalled when it has ended),
// or anything else (never signalled).
class TWaitItem {
 public:
  TWaitItem(TPersistent *object) : object_(object) {}
  TWaitItem(TThread *thread) : thread_(thread) {}
  TWaitItem(std::nullptr_t) {}
  HANDLE WaitHandle() const;

 private:
  TPersistent *object_ = nullptr;
  TThread *thread_ = nullptr;
};

// WAIT_OBJECT_0 + index of the object that ended the wait, WAIT_TIMEOUT or WAIT_FAILED.
// More than MAXIMUM_WAIT_OBJECTS objects raise before any wait.
uint32_t WaitForObjects(const std::vector<TWaitItem> &Objects, bool WaitAll, uint32_t TimeoutMs);
uint32_t WaitForAny(const std::vector<TWaitItem> &Objects, uint32_t TimeoutMs);
