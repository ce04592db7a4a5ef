/*
 * Wraps kernel objects whose handles are made on first use, an event-log source that maps each
 * EventLogKind to a fixed event type and identifier, the text of the last system error, and a wait
 * that turns mixed items into handles. TWaitItem::WaitHandle calls GetHandle, so the first wait on
 * an object makes its handle. An item that is neither a kernel object nor a thread is given the
 * process-wide NeverSignalledEvent, which nothing here ever sets.
 */
#include "service/NTObj.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/fixedtext.h"
#include "platform/eventlog.h"

std::string ClassNameOf(const std::type_info &type) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, so std::free releases it.
  std::unique_ptr<char, void (*)(void *)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                               std::free);
  // When demangling fails (nonzero status or null), the raw implementation name is returned.
  return status == 0 && name ? name.get() : type.name();
}

// --- kernel objects ---

TKernelObject::~TKernelObject() {
  // A handle marked KeepHandle is left open for whoever else holds it.
  if (Handle && !KeepHandle) CloseHandle(Handle);
  Handle = nullptr;
}

HANDLE TKernelObject::GetHandle() {
  // Two threads may make it at once (the never-signalled event): the first one stored wins.
  std::atomic_ref<HANDLE> handle(Handle);
  HANDLE current = handle.load();
  if (!current) {
    HANDLE made = CreateHandle();
    // If another thread stored its handle first, compare_exchange loads that handle into current
    // and ours is closed, so every caller gets the same handle.
    if (made && handle.compare_exchange_strong(current, made))
      current = made;
    else if (made)
      CloseHandle(made);
  }
  // Reached only when no handle was stored and CreateHandle returned null.
  if (!current) throw EKernelObject("Can't create " + ClassName());
  return current;
}

// The event is manual-reset and starts unsignalled, so once set it stays set until ResetEvent.
TEvent::TEvent() : ManualReset(true), InitialState(false) {}

HANDLE TEvent::CreateHandle() { return ::CreateEvent(ManualReset, InitialState); }

bool TEvent::SetEvent() { return ::SetEvent(GetHandle()); }

bool TEvent::ResetEvent() { return ::ResetEvent(GetHandle()); }

// Made when the module starts (its handle on first use) and released when it ends.
TEvent *NeverSignalledEvent = new TEvent;
namespace {
// Its destructor frees the event at static teardown and nulls the pointer.
struct NeverSignalledEventOwner {
  ~NeverSignalledEventOwner() {
    delete NeverSignalledEvent;
    NeverSignalledEvent = nullptr;
  }
} g_never_signalled_owner;
}  // namespace

// --- event log ---

namespace {

struct KindInfo {
  uint16_t type;
  uint32_t id;
};
// Indexed by EventLogKind, so entry i serves kind i; elError and elException share a type but
// differ in identifier.
constexpr KindInfo kKinds[] = {
    {EVENTLOG_SUCCESS, 0x00000104},      {EVENTLOG_INFORMATION_TYPE, 0x40000101},
    {EVENTLOG_WARNING_TYPE, 0x80000102}, {EVENTLOG_ERROR_TYPE, 0xC0000103},
    {EVENTLOG_ERROR_TYPE, 0xC0000100},
};

const char kEventLogKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

}  // namespace

TEventLog::TEventLog(const std::string &Name) { SetSourceName(Name); }

std::string TEventLog::GetSourceName() const { return std::string(FieldText(SourceName)); }

void TEventLog::SetSourceName(const std::string &Name) { SetField(SourceName, Name); }

void TEventLog::LogMessage(int Kind, const std::string &Text, bool CopyToStderr) const {
  // The table has five entries, so any other kind is dropped.
  if (Kind < 0 || Kind > 4) return;
  ReportEventEntry(GetSourceName(), kKinds[Kind].type, kKinds[Kind].id, Text, CopyToStderr);
}

bool TEventLog::RegisterSource(const std::string &MessageFile) {
  // Without a name the key would be the whole log's.
  if (GetSourceName().empty()) throw ERegistryException("No event source name");
  TExpandRegistry reg;
  reg.RootKey = HKEY_LOCAL_MACHINE;
  reg.OpenKey(kEventLogKey + GetSourceName(), true);
  reg.WriteExpandString("EventMessageFile", MessageFile);
  reg.WriteInteger("TypesSupported", 7);
  return true;
}

bool TEventLog::UnregisterSource() {
  // Unlike RegisterSource, an empty name is no error here, just false.
  if (GetSourceName().empty()) return false;
  TExpandRegistry reg;
  reg.RootKey = HKEY_LOCAL_MACHINE;
  return reg.DeleteKey(kEventLogKey + GetSourceName());
}

// --- system error text ---

std::string SysErrorText() {
  // The code is read before any other call can overwrite it. For example, code 255 gives "<text>
  // ($FF)".
  int code = LastSystemError();
  char hex[24];
  std::snprintf(hex, sizeof hex, " ($%X)", static_cast<unsigned>(code));
  return SystemErrorText(code) + hex;
}

// --- waits ---

HANDLE TWaitItem::WaitHandle() const {
  // A kernel object is checked first, then a thread; anything else waits on the never-signalled
  // event and ends only by timeout or through another object.
  if (auto *k = dynamic_cast<TKernelObject *>(object_)) return k->GetHandle();
  if (thread_) return thread_->Handle();
  return NeverSignalledEvent->GetHandle();
}

uint32_t WaitForObjects(const std::vector<TWaitItem> &Objects, bool WaitAll, uint32_t TimeoutMs) {
  // The check comes before any GetHandle call, so no handle is made for a rejected list.
  if (Objects.size() > MAXIMUM_WAIT_OBJECTS) throw std::invalid_argument("Too many objects to wait for");
  std::vector<HANDLE> handles;
  handles.reserve(Objects.size());
  // GetHandle may throw EKernelObject here, before any wait.
  for (const TWaitItem &o : Objects) handles.push_back(o.WaitHandle());
  return WaitForMultipleObjects(static_cast<uint32_t>(handles.size()), handles.data(), WaitAll, TimeoutMs);
}

uint32_t WaitForAny(const std::vector<TWaitItem> &Objects, uint32_t TimeoutMs) {
  return WaitForObjects(Objects, false, TimeoutMs);
}
