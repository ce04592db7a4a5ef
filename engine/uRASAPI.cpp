/*
 * Puts each remote-access function behind a wrapper that looks up its address on first use through
 * Resolve. Resolve loads the library once, remembered in g_loaded, and keeps each address in its
 * own atomic slot. A wrapper returns 1 when the library or the name cannot be had. UnloadRasApi
 * clears every slot and the loaded flag before freeing the library, so a later call loads and
 * resolves again.
 */
#include "engine/uRASAPI.h"

#include <atomic>
#include <cerrno>

namespace {

// Set only after RasLoadLibrary succeeds, so a failed load is tried again by the next wrapper
// call.
std::atomic<bool> g_loaded{false};

// One cached address per function. The dial notifier may resolve RasGetErrorStringA on the
// remote-access thread: the store is atomic and always of the same value.
template <typename Proc>
Proc Resolve(std::atomic<void *> &cache, const char *name) {
  // A cached non-null address skips both the load and the lookup.
  void *p = cache.load();
  if (!p) {
    if (!g_loaded.load()) {
      if (!RasLoadLibrary()) return nullptr;
      g_loaded.store(true);
    }
    p = RasGetProcAddress(name);
    if (!p) {
      // The slot stays null, so the name is looked up again on the next call.
      errno = ENOSYS;
      return nullptr;
    }
    cache.store(p);
  }
  return reinterpret_cast<Proc>(p);
}

std::atomic<void *> g_dial{nullptr};
std::atomic<void *> g_enumConnections{nullptr};
std::atomic<void *> g_enumEntries{nullptr};
std::atomic<void *> g_getConnectStatus{nullptr};
std::atomic<void *> g_getErrorString{nullptr};
std::atomic<void *> g_hangUp{nullptr};
std::atomic<void *> g_getEntryDialParams{nullptr};

}  // namespace

uint32_t RasDialA(void *lpRasDialExtensions, const char *lpszPhonebook, RASDIALPARAMSA *lpRasDialParams,
                  uint32_t dwNotifierType, RASDIALFUNC lpvNotifier, HRASCONN *lphRasConn) {
  auto f = Resolve<RasDialAProc>(g_dial, "RasDialA");
  // Every wrapper maps a missing library or name to this same value and never calls through a null
  // pointer.
  if (!f) return 1;
  return f(lpRasDialExtensions, lpszPhonebook, lpRasDialParams, dwNotifierType, lpvNotifier, lphRasConn);
}

uint32_t RasEnumConnectionsA(RASCONNA *lprasconn, uint32_t *lpcb, uint32_t *lpcConnections) {
  auto f = Resolve<RasEnumConnectionsAProc>(g_enumConnections, "RasEnumConnectionsA");
  if (!f) return 1;
  return f(lprasconn, lpcb, lpcConnections);
}

uint32_t RasEnumEntriesA(const char *reserved, const char *lpszPhonebook, RASENTRYNAMEA *lprasentryname,
                         uint32_t *lpcb, uint32_t *lpcEntries) {
  auto f = Resolve<RasEnumEntriesAProc>(g_enumEntries, "RasEnumEntriesA");
  if (!f) return 1;
  return f(reserved, lpszPhonebook, lprasentryname, lpcb, lpcEntries);
}

uint32_t RasGetConnectStatusA(HRASCONN hrasconn, RASCONNSTATUSA *lprasconnstatus) {
  auto f = Resolve<RasGetConnectStatusAProc>(g_getConnectStatus, "RasGetConnectStatusA");
  if (!f) return 1;
  return f(hrasconn, lprasconnstatus);
}

uint32_t RasGetErrorStringA(uint32_t uErrorValue, char *lpszErrorString, uint32_t cBufSize) {
  auto f = Resolve<RasGetErrorStringAProc>(g_getErrorString, "RasGetErrorStringA");
  if (!f) return 1;
  return f(uErrorValue, lpszErrorString, cBufSize);
}

uint32_t RasHangUpA(HRASCONN hrasconn) {
  auto f = Resolve<RasHangUpAProc>(g_hangUp, "RasHangUpA");
  if (!f) return 1;
  return f(hrasconn);
}

uint32_t RasGetEntryDialParamsA(const char *lpszPhonebook, RASDIALPARAMSA *lprasdialparams,
                                int *lpfPassword) {
  auto f = Resolve<RasGetEntryDialParamsAProc>(g_getEntryDialParams, "RasGetEntryDialParamsA");
  if (!f) return 1;
  return f(lpszPhonebook, lprasdialparams, lpfPassword);
}

void UnloadRasApi() {
  // The slots are cleared before the flag and the library are released, so a call made afterwards
  // finds null and goes through Resolve again.
  for (auto *c : {&g_dial, &g_enumConnections, &g_enumEntries, &g_getConnectStatus, &g_getErrorString,
                  &g_hangUp, &g_getEntryDialParams})
    c->store(nullptr);
  g_loaded.store(false);
  RasFreeLibrary();
}
