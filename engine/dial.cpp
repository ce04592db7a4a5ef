/*
 * Wraps the remote-access API for dialling phone-book entries. Entries and live connections are
 * listed into fixed arrays, and connections are found by their exact entry name. A dial that has
 * started is recorded in DialConnection, which HangUpEntry falls back to and HangUpAll clears.
 * Each hang-up is followed by a three-second wait.
 */
#include "engine/dial.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/uRASAPI.h"

HRASCONN DialConnection = 0;

namespace {

// Entries or connections past these counts are never seen.
constexpr uint32_t kMaxEntries = 100;
constexpr uint32_t kMaxConnections = 16;

// The system needs a moment after a hang-up before the line can be used again.
void WaitAfterHangUp() { std::this_thread::sleep_for(std::chrono::milliseconds(3000)); }

// Copies at most room - 1 bytes and always ends with a zero: with room 5, "ABCDEFG" becomes
// "ABCD".
void CopyField(char *dst, size_t room, const std::string &s) {
  size_t n = s.size() < room - 1 ? s.size() : room - 1;
  std::memcpy(dst, s.data(), n);
  dst[n] = 0;
}

// Writes through a volatile pointer so that zeroing a structure about to go out of scope is not
// dropped.
void Wipe(void *p, size_t n) {
  volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

const char *StateText(uint32_t state) {
  static const char *const dialing[] = {"Opening port",
                                        "Port opened",
                                        "Connecting device",
                                        "Device connected",
                                        "All devices connected",
                                        "Start authenticating",
                                        "Authentication: notify",
                                        "Authentication: retry",
                                        "Authentication: callback",
                                        "Authentication: change password",
                                        "Authentication: projecting",
                                        "Authentication: link speed",
                                        "Authentication: acknowledge",
                                        "Authentication: reauthenticate",
                                        "Authenticated",
                                        "Preparing for callback",
                                        "Waiting for modem reset",
                                        "Waiting for callback",
                                        "Projected",
                                        "Start authentication",
                                        "Callback complete",
                                        "Logging on network"};
  static const char *const paused[] = {"Interactive", "Retry Authentication", "Callback set by caller",
                                       "Password expired"};
  // States below the first table's size index it directly; paused states count from
  // RASCS_Interactive; other unknown states give "".
  if (state < sizeof dialing / sizeof dialing[0]) return dialing[state];
  if (state >= RASCS_Interactive && state <= RASCS_PasswordExpired) return paused[state - RASCS_Interactive];
  if (state == RASCS_Connected) return "Connected";
  if (state == RASCS_Disconnected) return "Disconnected";
  return "";
}

}  // namespace

std::unique_ptr<RASCONNA> FindRasConnection(const std::string &Entry) {
  RASCONNA conns[kMaxConnections];
  std::memset(conns, 0, sizeof conns);
  conns[0].dwSize = sizeof(RASCONNA);
  uint32_t bytes = sizeof conns;
  uint32_t count = 0;
  uint32_t r = RasEnumConnectionsA(conns, &bytes, &count);
  // A too-small buffer is not a failure here; the loop reads at most kMaxConnections elements
  // whatever count says.
  if (r != 0 && r != kRasErrorBufferTooSmall) return nullptr;
  for (uint32_t i = 0; i < count && i < kMaxConnections; ++i) {
    // Length first, then bytes: the match is exact and case-sensitive, and strnlen keeps an
    // unterminated name inside its field.
    if (strnlen(conns[i].szEntryName, sizeof conns[i].szEntryName) != Entry.size() ||
        std::memcmp(conns[i].szEntryName, Entry.data(), Entry.size()) != 0)
      continue;
    return std::make_unique<RASCONNA>(conns[i]);
  }
  return nullptr;
}

uint32_t GetPhonebookEntries(std::vector<std::string> &List) {
  RASENTRYNAMEA names[kMaxEntries];
  std::memset(names, 0, sizeof names);
  names[0].dwSize = sizeof(RASENTRYNAMEA);
  uint32_t bytes = sizeof names;
  uint32_t count = 0;
  uint32_t r = RasEnumEntriesA(nullptr, nullptr, names, &bytes, &count);
  // On an error List is left as it was; on success the names are appended after what it holds.
  if (r != 0) return r;
  for (uint32_t i = 0; i < count && i < kMaxEntries; ++i)
    List.emplace_back(names[i].szEntryName, strnlen(names[i].szEntryName, sizeof names[i].szEntryName));
  return 0;
}

uint32_t DialEntry(const std::string &Entry, const std::string &User, const std::string &Password,
                   RASDIALFUNC Notifier) {
  RASDIALPARAMSA params;
  std::memset(&params, 0, sizeof params);
  params.dwSize = sizeof(RASDIALPARAMSA);
  CopyField(params.szEntryName, sizeof params.szEntryName, Entry);
  int hasPassword = 0;
  uint32_t r = RasGetEntryDialParamsA(nullptr, &params, &hasPassword);
  if (r == 0) {
    // With an empty User the stored user name and password stay; otherwise both are replaced, even
    // by an empty Password.
    if (!User.empty()) {
      CopyField(params.szUserName, sizeof params.szUserName, User);
      CopyField(params.szPassword, sizeof params.szPassword, Password);
    }
    HRASCONN handle = 0;
    r = RasDialA(nullptr, nullptr, &params, 0, Notifier, &handle);
    if (r == 0) {
      DialConnection = handle;
    } else if (handle != 0) {
      // Never leave a half-opened line behind.
      RasHangUpA(handle);
      WaitAfterHangUp();
    }
  }
  // The password stays in memory no longer than the call needs it.
  Wipe(&params, sizeof params);
  return r;
}

uint32_t HangUpEntry(const std::string &Entry) {
  // A connection found by name comes first, and DialConnection is then left as it was.
  if (auto conn = FindRasConnection(Entry)) {
    uint32_t r = RasHangUpA(conn->hrasconn);
    WaitAfterHangUp();
    return r;
  }
  if (DialConnection != 0) {
    uint32_t r = RasHangUpA(DialConnection);
    WaitAfterHangUp();
    // Cleared after the hang-up, so a second call with no live connection returns 0.
    DialConnection = 0;
    return r;
  }
  return 0;
}

void HangUpAll() {
  std::vector<std::string> entries;
  // A failed listing leaves entries empty; DialConnection is cleared all the same.
  GetPhonebookEntries(entries);
  for (const std::string &e : entries) {
    if (auto conn = FindRasConnection(e)) {
      RasHangUpA(conn->hrasconn);
      WaitAfterHangUp();
    }
  }
  DialConnection = 0;
}

bool IsEntryConnected(const std::string &Entry) {
  auto conn = FindRasConnection(Entry);
  if (!conn) return false;
  RASCONNSTATUSA status;
  std::memset(&status, 0, sizeof status);
  status.dwSize = sizeof(RASCONNSTATUSA);
  uint32_t r = RasGetConnectStatusA(conn->hrasconn, &status);
  // A connection still dialling or paused counts as not connected.
  return r == 0 && status.rasconnstate == RASCS_Connected;
}

std::string GetRasStatusText(uint32_t State, uint32_t Error) {
  if (Error == 0) return StateText(State);
  char buf[256];
  std::memset(buf, 0, sizeof buf);
  // The API's own text comes first; a failed or empty lookup falls back to errno's text.
  if (RasGetErrorStringA(Error, buf, sizeof buf) == 0 && buf[0] != 0)
    return std::string(buf, strnlen(buf, sizeof buf));
  // The system's text for this thread's last error.
  int last = errno;
  char sys[256];
  // The GNU strerror_r returns the text, which need not be in sys.
  const char *text = strerror_r(last, sys, sizeof sys);
  std::string out = text ? text : "";
  if (out.size() > 255) out.resize(255);
  return out;
}
