/*
 * Supplies the remote-access exports either from pppd or from a simulation driven by a phone-book
 * file named in VELK_RAS_PHONEBOOK. The simulation keeps its state in g_sim under one mutex: the
 * entries EnsureLoaded reads once, the live connections, and the dial threads. RasGetProcAddress
 * hands out the Sim functions by export name. SimDial creates a Connection and runs RunDial, on
 * the caller's thread or a new one, which steps it through the dial states and calls the notifier
 * after each. Hang-up and Reset mark connections cancelled and wake any Pause, and Reset joins the
 * dial threads before clearing state.
 */
#include "platform/ras.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ras_backend.h"

using ras_backend::CopyText;
using ras_backend::Wipe;

namespace {

// Connect dials through; Fail stops after ConnectDevice; Refuse returns an error with no handle;
// RefuseWithHandle returns the error along with a handle to a dead connection.
enum class Outcome { Connect, Fail, Refuse, RefuseWithHandle };

struct Entry {
  std::string name;
  std::string user;
  std::string password;
  std::string login;  // "user:password" the far end accepts
  bool loginSet = false;
  Outcome outcome = Outcome::Connect;
  // Error code for Fail and both refusals; 0 selects each one's default.
  uint32_t code = 0;
  // Pause after ConnectDevice before the device reports connected.
  int delayMs = 0;
  int dropMs = -1;  // connection drops by itself this long after connecting
  bool connected = false;
  bool inline_ = false;  // the outcome reaches the notifier before the dial call returns
  // Nonzero: returned by SimGetEntryDialParams in place of the dial parameters.
  uint32_t paramsError = 0;
};

struct Connection {
  HRASCONN handle = 0;
  std::string entry;
  RASCONNSTATE state = RASCS_OpenPort;
  uint32_t error = 0;
  // Set by hang-up or Reset under the mutex; Step and Pause end the dial once they see it.
  bool cancelled = false;
};

struct DialThread {
  std::thread thread;
  // Set by the thread as its last act, so Reap joins only threads that have finished their dial.
  std::shared_ptr<std::atomic<bool>> done;
};

struct Simulation {
  std::mutex mu;
  std::condition_variable cv;
  bool loaded = false;
  std::vector<Entry> entries;
  // Shared: a dial thread keeps its connection alive after hang-up has removed it from this list.
  std::vector<std::shared_ptr<Connection>> connections;  // in the order they were made
  std::vector<DialThread> threads;
  // First handle given out; each new connection takes the next.
  HRASCONN nextHandle = 0x1000;

  ~Simulation() { Reset(); }

  void Reset() {
    // Threads are moved out and joined only after the lock is released, because a running dial
    // needs the lock in Step and Pause; the cancelled flags and notify_all make it return
    // promptly.
    std::vector<DialThread> ending;
    {
      std::lock_guard<std::mutex> lock(mu);
      for (auto &c : connections) c->cancelled = true;
      ending.swap(threads);
      connections.clear();
      entries.clear();
      loaded = false;
    }
    cv.notify_all();
    for (auto &t : ending) t.thread.join();
  }

  // Joins the dial threads that have ended; called with the lock held.
  void Reap() {
    for (auto it = threads.begin(); it != threads.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
  }
};

// The single simulation; its destructor ends all threaded dials at program exit.
Simulation g_sim;

// Parses a leading decimal number; text that is no number gives 0.
uint32_t Number(const std::string &s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10)); }

// "[name]" starts an entry; "Key=Value" lines describe it; ';' or '#' starts a comment line.
bool ReadPhonebook(const char *path, std::vector<Entry> &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    // A header needs ']' as its last byte. The name is cut to 256 bytes, so it fits the 257-byte
    // entry-name fields with their terminator.
    if (line[0] == '[' && line.size() >= 2 && line.back() == ']') {
      Entry e;
      e.name = line.substr(1, line.size() - 2);
      if (e.name.size() > 256) e.name.resize(256);
      out.push_back(std::move(e));
      continue;
    }
    size_t eq = line.find('=');
    // Key lines before the first header are ignored, as are unknown keys.
    if (eq == std::string::npos || out.empty()) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    Entry &e = out.back();
    if (key == "User") {
      e.user = value.substr(0, 256);
    } else if (key == "Password") {
      e.password = value.substr(0, 256);
    } else if (key == "Login") {
      e.login = value;
      e.loginSet = true;
    } else if (key == "Delay") {
      // Times wrap below 600000 ms, so no pause reaches ten minutes.
      e.delayMs = static_cast<int>(Number(value) % 600000);
    } else if (key == "Drop") {
      e.dropMs = static_cast<int>(Number(value) % 600000);
    } else if (key == "Connected") {
      e.connected = value == "1";
    } else if (key == "Inline") {
      e.inline_ = value == "1";
    } else if (key == "ParamsError") {
      e.paramsError = Number(value);
    } else if (key == "Dial") {
      size_t sp = value.find(' ');
      std::string word = value.substr(0, sp);
      // Example: "fail 676" gives Fail with code 676; "fail" alone gives code 0, so the default
      // applies later; any other word means Connect.
      e.code = sp == std::string::npos ? 0 : Number(value.substr(sp + 1));
      if (word == "fail")
        e.outcome = Outcome::Fail;
      else if (word == "refuse")
        e.outcome = Outcome::Refuse;
      else if (word == "refuse-handle")
        e.outcome = Outcome::RefuseWithHandle;
      else
        e.outcome = Outcome::Connect;
    }
    // Wipes this copy of the value, which may be a password.
    Wipe(value);
  }
  return true;
}

// Called with the lock held.
bool EnsureLoaded() {
  // The phone book is read once until Reset; a failed read stores nothing, so the next call tries
  // again.
  if (g_sim.loaded) return true;
  const char *path = std::getenv("VELK_RAS_PHONEBOOK");
  if (!path || !*path) {
    errno = ELIBACC;
    return false;
  }
  std::vector<Entry> entries;
  if (!ReadPhonebook(path, entries)) {
    errno = ELIBACC;
    return false;
  }
  g_sim.entries = std::move(entries);
  // Entries marked Connected appear as connections already up, with handles taken before any dial.
  for (const Entry &e : g_sim.entries) {
    if (!e.connected) continue;
    auto c = std::make_shared<Connection>();
    c->handle = g_sim.nextHandle++;
    c->entry = e.name;
    c->state = RASCS_Connected;
    g_sim.connections.push_back(c);
  }
  g_sim.loaded = true;
  return true;
}

const Entry *FindEntry(const char *name) {
  for (const Entry &e : g_sim.entries)
    if (e.name == name) return &e;
  return nullptr;
}

uint32_t SimEnumEntries(const char *, const char *, RASENTRYNAMEA *buf, uint32_t *lpcb,
                        uint32_t *lpcEntries) {
  if (!buf || !lpcb || !lpcEntries) return kRasErrorInvalidParameter;
  // Only the first record's dwSize is checked; it stands for the caller's layout.
  if (buf->dwSize != sizeof(RASENTRYNAMEA)) return kRasErrorInvalidSize;
  std::lock_guard<std::mutex> lock(g_sim.mu);
  if (!EnsureLoaded()) return kRasErrorInvalidParameter;
  uint32_t n = static_cast<uint32_t>(g_sim.entries.size());
  uint32_t need = n * static_cast<uint32_t>(sizeof(RASENTRYNAMEA));
  *lpcEntries = n;
  // Example: three entries need 792 bytes; a smaller *lpcb gets that size back with the count and
  // the code, and nothing is copied.
  if (*lpcb < need) {
    *lpcb = need;
    return kRasErrorBufferTooSmall;
  }
  *lpcb = need;
  for (uint32_t i = 0; i < n; ++i) {
    buf[i].dwSize = sizeof(RASENTRYNAMEA);
    CopyText(buf[i].szEntryName, sizeof buf[i].szEntryName, g_sim.entries[i].name);
  }
  return 0;
}

uint32_t SimEnumConnections(RASCONNA *buf, uint32_t *lpcb, uint32_t *lpcConnections) {
  if (!buf || !lpcb || !lpcConnections) return kRasErrorInvalidParameter;
  if (buf->dwSize != sizeof(RASCONNA)) return kRasErrorInvalidSize;
  std::lock_guard<std::mutex> lock(g_sim.mu);
  if (!EnsureLoaded()) return kRasErrorInvalidParameter;
  uint32_t n = static_cast<uint32_t>(g_sim.connections.size());
  // Unlike SimEnumEntries, as many records as fit are filled even when too small a buffer is
  // reported: with three connections and 824 bytes, two are filled and 1236 comes back.
  uint32_t room = *lpcb / static_cast<uint32_t>(sizeof(RASCONNA));
  uint32_t fill = n < room ? n : room;
  for (uint32_t i = 0; i < fill; ++i) {
    std::memset(&buf[i], 0, sizeof buf[i]);
    buf[i].dwSize = sizeof(RASCONNA);
    buf[i].hrasconn = g_sim.connections[i]->handle;
    CopyText(buf[i].szEntryName, sizeof buf[i].szEntryName, g_sim.connections[i]->entry);
    CopyText(buf[i].szDeviceType, sizeof buf[i].szDeviceType, "modem");
    CopyText(buf[i].szDeviceName, sizeof buf[i].szDeviceName, "Simulated modem");
  }
  *lpcConnections = n;
  uint32_t need = n * static_cast<uint32_t>(sizeof(RASCONNA));
  if (*lpcb < need) {
    *lpcb = need;
    return kRasErrorBufferTooSmall;
  }
  *lpcb = need;
  return 0;
}

uint32_t SimGetConnectStatus(HRASCONN h, RASCONNSTATUSA *status) {
  if (!status) return kRasErrorInvalidParameter;
  if (status->dwSize != sizeof(RASCONNSTATUSA)) return kRasErrorInvalidSize;
  std::lock_guard<std::mutex> lock(g_sim.mu);
  // No load here: before any load the list is empty and every handle is unknown.
  for (auto &c : g_sim.connections) {
    if (c->handle != h) continue;
    status->rasconnstate = c->state;
    status->dwError = c->error;
    CopyText(status->szDeviceType, sizeof status->szDeviceType, "modem");
    CopyText(status->szDeviceName, sizeof status->szDeviceName, "Simulated modem");
    return 0;
  }
  return kRasErrorInvalidHandle;
}

uint32_t SimHangUp(HRASCONN h) {
  std::lock_guard<std::mutex> lock(g_sim.mu);
  for (auto it = g_sim.connections.begin(); it != g_sim.connections.end(); ++it) {
    if ((*it)->handle != h) continue;
    (*it)->cancelled = true;
    // The dial thread still holds the connection; the flag and the notify end its Pause or next
    // Step. A second hang-up of the same handle finds nothing.
    g_sim.connections.erase(it);
    g_sim.cv.notify_all();
    return 0;
  }
  return kRasErrorInvalidHandle;
}

uint32_t SimGetEntryDialParams(const char *, RASDIALPARAMSA *params, int *lpfPassword) {
  if (!params || !lpfPassword) return kRasErrorInvalidParameter;
  if (params->dwSize != sizeof(RASDIALPARAMSA)) return kRasErrorInvalidSize;
  std::lock_guard<std::mutex> lock(g_sim.mu);
  if (!EnsureLoaded()) return kRasErrorInvalidParameter;
  // Terminates the caller's entry name inside its buffer before reading it as a C string.
  params->szEntryName[sizeof params->szEntryName - 1] = 0;
  const Entry *e = FindEntry(params->szEntryName);
  if (!e) return kRasErrorCannotFindPhonebookEntry;
  if (e->paramsError) return e->paramsError;
  CopyText(params->szUserName, sizeof params->szUserName, e->user);
  CopyText(params->szPassword, sizeof params->szPassword, e->password);
  *lpfPassword = e->password.empty() ? 0 : 1;
  return 0;
}

// Waits up to ms; false when the connection was hung up meanwhile.
bool Pause(const std::shared_ptr<Connection> &c, int ms) {
  std::unique_lock<std::mutex> lock(g_sim.mu);
  // Returns early once the connection is cancelled, else after ms; 0 returns at once.
  g_sim.cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return c->cancelled; });
  return !c->cancelled;
}

// Moves the connection to a state and tells the notifier; false when it was hung up.
bool Step(const std::shared_ptr<Connection> &c, RASDIALFUNC notifier, RASCONNSTATE state, uint32_t error) {
  {
    std::lock_guard<std::mutex> lock(g_sim.mu);
    if (c->cancelled) return false;
    // On error the stored state is Disconnected, while the notifier still gets the state where it
    // failed: a failed dial reads back as Disconnected with 678 but is announced as ConnectDevice.
    c->state = error ? RASCS_Disconnected : state;
    c->error = error;
  }
  // Called outside the lock, so the notifier may call back into these functions, which take the
  // same non-recursive mutex.
  if (notifier) notifier(kWmRasDialEvent, state, error);
  return true;
}

void RunDial(std::shared_ptr<Connection> c, Entry e, bool credentialsOk, RASDIALFUNC notifier) {
  if (!Step(c, notifier, RASCS_OpenPort, 0) || !Step(c, notifier, RASCS_PortOpened, 0) ||
      !Step(c, notifier, RASCS_ConnectDevice, 0) || !Pause(c, e.delayMs))
    return;
  if (e.outcome == Outcome::Fail) {
    // 678 is the table's "There is no answer." when the entry gives no code.
    Step(c, notifier, RASCS_ConnectDevice, e.code ? e.code : 678);
    return;
  }
  if (!Step(c, notifier, RASCS_DeviceConnected, 0) || !Step(c, notifier, RASCS_AllDevicesConnected, 0) ||
      !Step(c, notifier, RASCS_Authenticate, 0))
    return;
  if (!credentialsOk) {
    // Wrong credentials end at Authenticate with 691.
    Step(c, notifier, RASCS_Authenticate, kRasErrorAuthenticationFailure);
    return;
  }
  if (!Step(c, notifier, RASCS_Authenticated, 0) || !Step(c, notifier, RASCS_Connected, 0)) return;
  // After a drop the connection stays listed as Disconnected, with no error, until it is hung up.
  if (e.dropMs >= 0 && Pause(c, e.dropMs)) Step(c, notifier, RASCS_Disconnected, 0);
}

uint32_t SimDial(void *, const char *, RASDIALPARAMSA *params, uint32_t notifierType, RASDIALFUNC notifier,
                 HRASCONN *out) {
  // Only the plain function-pointer notifier, type 0, is accepted.
  if (!params || !out || notifierType != 0) return kRasErrorInvalidParameter;
  if (params->dwSize != sizeof(RASDIALPARAMSA)) return kRasErrorInvalidSize;
  std::unique_lock<std::mutex> lock(g_sim.mu);
  if (!EnsureLoaded()) return kRasErrorInvalidParameter;
  params->szEntryName[sizeof params->szEntryName - 1] = 0;
  const Entry *found = FindEntry(params->szEntryName);
  if (!found) return kRasErrorCannotFindPhonebookEntry;
  // A copy, since Reset may clear the entries while the dial runs.
  Entry e = *found;
  // Refuse returns before any handle exists; 633 is the default code.
  if (e.outcome == Outcome::Refuse) return e.code ? e.code : 633;

  std::string given(params->szUserName, strnlen(params->szUserName, sizeof params->szUserName));
  given += ':';
  given.append(params->szPassword, strnlen(params->szPassword, sizeof params->szPassword));
  // Login, when set, replaces user:password as the expected text; without it, empty user and
  // password expect ":".
  std::string expected = e.loginSet ? e.login : e.user + ":" + e.password;
  bool credentialsOk = given == expected;
  Wipe(given);
  Wipe(expected);
  // The copy's secrets are wiped before it goes to the dial; RunDial uses only names, codes and
  // times.
  Wipe(e.login);
  Wipe(e.password);

  auto c = std::make_shared<Connection>();
  c->handle = g_sim.nextHandle++;
  c->entry = e.name;
  g_sim.connections.push_back(c);
  *out = c->handle;
  // A refusal with a handle leaves a listed, disconnected connection for the caller to hang up.
  if (e.outcome == Outcome::RefuseWithHandle) {
    c->state = RASCS_Disconnected;
    c->error = e.code ? e.code : 633;
    return c->error;
  }
  // Finished threads are joined here, before a new one is added.
  g_sim.Reap();
  if (e.inline_) {
    // Unlocked first, since Step and Pause take the mutex; the notifier then runs on the caller's
    // thread before SimDial returns.
    lock.unlock();
    RunDial(c, std::move(e), credentialsOk, notifier);
    return 0;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([c, e = std::move(e), credentialsOk, notifier, done]() mutable {
    RunDial(c, std::move(e), credentialsOk, notifier);
    done->store(true);
  });
  g_sim.threads.push_back(DialThread{std::move(t), done});
  return 0;
}

// Which backend the last successful load chose.
std::atomic<bool> g_usePpp{false};

}  // namespace

namespace ras_backend {

void CopyText(char *dst, size_t room, const std::string &s) {
  // Copies at most room-1 bytes and always writes a terminator: "modem" into a room of 4 gives
  // "mod".
  size_t n = s.size() < room - 1 ? s.size() : room - 1;
  std::memcpy(dst, s.data(), n);
  dst[n] = 0;
}

void Wipe(std::string &s) {
  // Volatile stores keep the zeroing from being dropped as dead writes before clear.
  volatile char *p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

uint32_t ErrorString(uint32_t code, char *buf, uint32_t size) {
  static const struct {
    uint32_t code;
    const char *text;
  } texts[] = {
      {602, "The port is already open."},
      {603, "The buffer is too small."},
      {621, "The system could not open the phone book file."},
      {623, "The system could not find the phone book entry for this connection."},
      {625, "The system found invalid information in the phone book entry."},
      {628, "The connection was closed."},
      {629, "The connection was closed by the remote computer."},
      {631, "The port was disconnected by the user."},
      {633, "The modem (or other connecting device) is already in use or is not configured properly."},
      {635, "An unknown error occurred."},
      {645, "The remote computer could not be authenticated."},
      {651, "The modem (or other connecting device) has reported an error."},
      {676, "The phone line is busy."},
      {678, "There is no answer."},
      {691, "Access was denied because the username and/or password was invalid on the domain."},
      {711, "The remote access service could not start."},
      {718, "The connection was terminated because the remote computer did not respond in a timely manner."},
      {720, "No PPP control protocol could be agreed with the remote computer."},
      {737, "Loopback was detected."},
  };
  // Unknown codes, a null buffer or a size of 0 report invalid parameter; a long text is cut to
  // fit.
  if (!buf || size == 0) return kRasErrorInvalidParameter;
  for (const auto &t : texts) {
    if (t.code != code) continue;
    CopyText(buf, size, t.text);
    return 0;
  }
  return kRasErrorInvalidParameter;
}

}  // namespace ras_backend

// The simulated phone book when one is named, else pppd when it is installed with its peers
// folder; a failed load is tried again on the next call.
bool RasLoadLibrary() {
  const char *book = std::getenv("VELK_RAS_PHONEBOOK");
  // A named phone book wins over pppd, and the choice is stored for RasGetProcAddress.
  if (book && *book) {
    std::lock_guard<std::mutex> lock(g_sim.mu);
    g_usePpp = false;
    return EnsureLoaded();
  }
  // Without a phone book, loading succeeds only when PppAvailable says pppd can be used.
  if (!PppAvailable()) return false;
  g_usePpp = true;
  return true;
}

void *RasGetProcAddress(const char *Name) {
  if (!Name) return nullptr;
  // With pppd chosen, every name is resolved by the pppd backend.
  if (g_usePpp) return PppGetProcAddress(Name);
  {
    std::lock_guard<std::mutex> lock(g_sim.mu);
    // Nothing is handed out until the phone book has loaded.
    if (!g_sim.loaded) return nullptr;
  }
  static const struct {
    const char *name;
    void *proc;
  } exports[] = {
      {"RasDialA", reinterpret_cast<void *>(&SimDial)},
      {"RasEnumConnectionsA", reinterpret_cast<void *>(&SimEnumConnections)},
      {"RasEnumEntriesA", reinterpret_cast<void *>(&SimEnumEntries)},
      {"RasGetConnectStatusA", reinterpret_cast<void *>(&SimGetConnectStatus)},
      {"RasGetErrorStringA", reinterpret_cast<void *>(&ras_backend::ErrorString)},
      {"RasHangUpA", reinterpret_cast<void *>(&SimHangUp)},
      {"RasGetEntryDialParamsA", reinterpret_cast<void *>(&SimGetEntryDialParams)},
  };
  for (const auto &x : exports)
    if (std::strcmp(x.name, Name) == 0) return x.proc;
  return nullptr;
}

void RasFreeLibrary() {
  // Cancels and joins every threaded dial before the backend choice is cleared.
  g_sim.Reset();
  PppReset();
  g_usePpp = false;
}
