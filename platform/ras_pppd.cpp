// The pppd backend of the remote-access layer. The phone book is the peers folder; a dial runs
// `pppd call <entry> linkname <entry> nodetach` as our child and a thread watches it; a link
// (ours or started elsewhere) is found through pppd's per-link pid file, and it is connected
// once the interface named there is up with an IPv4 address.
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/ras_backend.h"

using ras_backend::CopyText;
using ras_backend::Wipe;

namespace {

constexpr int kPollMs = 100;
// A hung-up pppd gets this long to end by itself, inside the caller's wait after the hang-up.
constexpr int kTermGraceMs = 2500;
constexpr int kKillWaitMs = 500;

std::string Setting(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string PppdProgram() { return Setting("VELK_PPPD", "/usr/sbin/pppd"); }
std::string PeersDir() { return Setting("VELK_PPP_PEERS_DIR", "/etc/ppp/peers"); }

// Where pppd writes ppp-<linkname>.pid: /var/run up to 2.4, /run/pppd from 2.5.
std::vector<std::string> RunDirs() {
  const char *v = std::getenv("VELK_PPP_RUN_DIR");
  if (v && *v) return {v};
  return {"/var/run", "/run/pppd"};
}

// Printable ASCII other than space and '/': a byte a peer or interface name may hold as it is.
bool IsNameByte(char c) { return c > 0x20 && c < 0x7F && c != '/'; }

// Peer names pppd can be called with and that need no conversion: printable ASCII, no '/',
// not hidden.
bool IsPeerName(const std::string &name) {
  if (name.empty() || name.size() > 256 || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), IsNameByte);
}

// The peers, sorted; false when the folder cannot be read.
bool ListPeers(std::vector<std::string> &out) {
  const std::string dir = PeersDir();
  DIR *d = ::opendir(dir.c_str());
  if (!d) return false;
  while (dirent *e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!IsPeerName(name)) continue;
    struct stat st;
    if (::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return true;
}

bool IsPeer(const std::string &name) {
  std::vector<std::string> peers;
  return IsPeerName(name) && ListPeers(peers) && std::binary_search(peers.begin(), peers.end(), name);
}

// The link's pid file: its pid (0 when there is none), once the link has one its interface, and
// when it was last written.
struct PidFile {
  int pid = 0;
  std::string ifname;
  std::string path;
  timespec written{};
};

PidFile ReadPidFile(const std::string &link) {
  PidFile f;
  for (const std::string &dir : RunDirs()) {
    std::string path = dir + "/ppp-" + link + ".pid";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // The time of the text that was read: both from the same open file.
    char text[256];
    const ssize_t n = ::read(fd, text, sizeof text);
    struct stat st;
    const bool stated = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (n < 0 || !stated || !PppParsePidFile(std::string_view(text, static_cast<size_t>(n)), f.pid, f.ifname))
      continue;
    f.path = path;
    f.written = st.st_mtim;
    return f;
  }
  return PidFile{};
}

// Whether pid runs the pppd program started here: its executable is that very file (device and
// inode), not merely a program called pppd, which a link to any program can be. Processes whose
// executable cannot be looked at (another user's, for a caller that is not root) do not count.
bool RunsPppdProgram(int pid) {
  struct stat program, exe;
  return ::stat(PppdProgram().c_str(), &program) == 0 &&
         ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &exe) == 0 &&
         program.st_dev == exe.st_dev && program.st_ino == exe.st_ino;
}

// Whether pid runs with effective user id 0: pppd is set-uid root, and the pppd program run by a
// user with a user's rights is not a line of the machine's.
bool RunsAsRoot(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    unsigned long real = 0, effective = 0;
    return static_cast<bool>(ids >> real >> effective) && effective == 0;
  }
  return false;
}

long long Nanoseconds(const timespec &t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

// Whether process pid started no later than Written, a file's time. The start is the kernel's
// own record (/proc/<pid>/stat field 22: clock ticks since boot, on the clock CLOCK_BOOTTIME
// reads), which no later process can fake; the file's time is carried over to that clock. Not
// the time of the /proc/<pid> folder: that is made when the folder is first looked at. A file
// time may lag the clocks by one tick of the kernel (at most 10 ms), which is allowed for.
bool StartedNoLaterThan(int pid, const timespec &Written) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return false;
  // The name in field 2 may hold blanks and parentheses: the fields after it follow the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 1));
  std::string skipped;
  for (int field = 3; field < 22; ++field) fields >> skipped;
  unsigned long long startTicks = 0;
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (!(fields >> startTicks) || ticksPerSecond <= 0) return false;
  timespec real{}, boot{};
  if (::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
    return false;
  constexpr long long kFileClockLagNs = 10000000;
  const long long writtenSinceBootNs = Nanoseconds(Written) - (Nanoseconds(real) - Nanoseconds(boot));
  const long long startSinceBootNs =
      static_cast<long long>(startTicks / ticksPerSecond) * 1000000000LL +
      static_cast<long long>(startTicks % ticksPerSecond) * 1000000000LL / ticksPerSecond;
  return startSinceBootNs <= writtenSinceBootNs + kFileClockLagNs;
}

// A handle on the pppd that wrote the pid file, or -1. The handle is opened before the checks,
// so that the process they look at is the one later signalled: it runs the pppd program, as root,
// it started before the file was written (a process started later that was given the same id is not the
// one the file names), and it is still the handle's process after the checks (so /proc/<pid>
// showed it, not a successor).
int OpenLinkProcess(const PidFile &f) {
  const int handle = OpenProcessHandle(f.pid);
  if (handle < 0) return -1;
  if (RunsPppdProgram(f.pid) && RunsAsRoot(f.pid) && StartedNoLaterThan(f.pid, f.written) &&
      SignalProcessHandle(handle, 0) == 0)
    return handle;
  ::close(handle);
  return -1;
}

bool InterfaceUpWithAddress(const std::string &ifname) {
  if (ifname.empty()) return false;
  ifaddrs *list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool up = false;
  for (ifaddrs *a = list; a && !up; a = a->ifa_next)
    up = a->ifa_name && ifname == a->ifa_name && (a->ifa_flags & IFF_UP) && a->ifa_addr &&
         a->ifa_addr->sa_family == AF_INET;
  ::freeifaddrs(list);
  return up;
}

// The link of `link` run by process pid is up.
bool LinkUp(const std::string &link, int pid) {
  PidFile f = ReadPidFile(link);
  return f.pid == pid && InterfaceUpWithAddress(f.ifname);
}

// Removes a pid file that still names pid (pppd leaves it behind when it is killed).
void RemoveStalePidFile(const std::string &link, int pid) {
  PidFile f = ReadPidFile(link);
  if (f.pid == pid) ::unlink(f.path.c_str());
}

// Waits up to ms for the process of a handle to end.
bool WaitGone(int handle, int ms) {
  pollfd p{handle, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

struct Link {
  Link() = default;
  ~Link() {
    if (process >= 0) ::close(process);
  }
  Link(const Link &) = delete;
  Link &operator=(const Link &) = delete;

  HRASCONN handle = 0;
  std::string entry;
  int pid = 0;
  bool own = false;  // our child, watched by its thread
  int process = -1;  // the pppd's process handle, which its signals go through
  RASCONNSTATE state = RASCS_OpenPort;
  bool hungUp = false;
  bool ended = false;
  std::chrono::steady_clock::time_point hangUpAt;
};

struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

struct Backend {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<Link>> links;  // in the order they were found
  std::vector<Worker> workers;               // watchers of our dials, enders of other hang-ups
  bool stopping = false;
  HRASCONN nextHandle = 0x2000;

  ~Backend() { Reset(); }

  void Reset() {
    std::vector<Worker> ending;
    {
      std::lock_guard<std::mutex> lock(mu);
      stopping = true;
      ending.swap(workers);
    }
    cv.notify_all();
    for (auto &w : ending) w.thread.join();
    std::lock_guard<std::mutex> lock(mu);
    links.clear();
    stopping = false;
  }

  // Starts body on a thread of its own; false when no thread can be had. Called with the lock held.
  template <typename F>
  bool Start(F body) {
    std::erase_if(workers, [](Worker &w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      workers.push_back(Worker{std::thread([body = std::move(body), done] {
                                 body();
                                 done->store(true);
                               }),
                               done});
    } catch (const std::system_error &) {
      return false;
    }
    return true;
  }

  // Forgets links that have ended; called with the lock held.
  void Prune() {
    std::erase_if(links, [](const std::shared_ptr<Link> &l) { return l->ended; });
  }

  std::shared_ptr<Link> Find(HRASCONN h) {
    for (auto &l : links)
      if (l->handle == h && !l->ended) return l;
    return nullptr;
  }

  std::shared_ptr<Link> FindEntry(const std::string &entry) {
    for (auto &l : links)
      if (l->entry == entry && !l->ended) return l;
    return nullptr;
  }

  // Brings the list up to date with the pid files of the peers: links started elsewhere are
  // added, links that ended elsewhere dropped. Called with the lock held.
  void Refresh() {
    for (auto &l : links)
      if (!l->own && !l->hungUp && SignalProcessHandle(l->process, 0) != 0 && errno == ESRCH) l->ended = true;
    Prune();
    std::vector<std::string> peers;
    ListPeers(peers);
    for (const std::string &entry : peers) {
      if (FindEntry(entry)) continue;
      PidFile f = ReadPidFile(entry);
      if (f.pid == 0) continue;
      const int process = OpenLinkProcess(f);
      if (process < 0) continue;
      auto l = std::make_shared<Link>();
      l->process = process;
      l->handle = nextHandle++;
      l->entry = entry;
      l->pid = f.pid;
      l->state = RASCS_ConnectDevice;
      links.push_back(l);
    }
  }
};

Backend g_ppp;

void Notify(RASDIALFUNC notifier, RASCONNSTATE state, uint32_t error) {
  if (notifier) notifier(kWmRasDialEvent, state, error);
}

// The thread of one of our dials: reports its progress, notices the link coming up or pppd
// ending, and ends a hung-up pppd harder when it does not end in time.
void Watch(std::shared_ptr<Link> link, RASDIALFUNC notifier) {
  using Clock = std::chrono::steady_clock;
  Notify(notifier, RASCS_OpenPort, 0);
  Notify(notifier, RASCS_ConnectDevice, 0);
  const int fd = link->process;
  bool killed = false;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(link->pid, &status, WNOHANG);
    if (r == link->pid || (r < 0 && errno == ECHILD)) {
      if (r < 0) status = -1;
      RemoveStalePidFile(link->entry, link->pid);
      bool report;
      RASCONNSTATE state;
      {
        std::lock_guard<std::mutex> lock(g_ppp.mu);
        link->ended = true;
        report = !link->hungUp;
        state = link->state;
      }
      g_ppp.cv.notify_all();
      if (report) {
        if (state == RASCS_Connected)
          Notify(notifier, RASCS_Disconnected, 0);
        else
          Notify(notifier, state, status < 0 ? 628 : PppExitError(status));
      }
      break;
    }
    {
      std::unique_lock<std::mutex> lock(g_ppp.mu);
      const bool stuck =
          killed && Clock::now() >= link->hangUpAt + std::chrono::milliseconds(kTermGraceMs + kKillWaitMs);
      if (g_ppp.stopping && (!link->hungUp || stuck)) {
        // The program ends: the line stays up, and pppd is reaped when it ends.
        lock.unlock();
        DetachProgram(link->pid);
        break;
      }
      if (link->hungUp && !killed &&
          Clock::now() >= link->hangUpAt + std::chrono::milliseconds(kTermGraceMs)) {
        ::kill(-link->pid, SIGKILL);
        ::kill(link->pid, SIGKILL);
        killed = true;
      }
    }
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, kPollMs);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    bool up = LinkUp(link->entry, link->pid);
    bool tell = false;
    {
      std::lock_guard<std::mutex> lock(g_ppp.mu);
      if (up && link->state != RASCS_Connected && !link->hungUp) {
        link->state = RASCS_Connected;
        tell = true;
      }
    }
    if (tell) Notify(notifier, RASCS_Connected, 0);
  }
}

// Sends sig to the link's pppd through its handle; our own pppd has none only when the kernel
// gives none, and its id stays its own until its watcher reaps it.
int SignalLink(const Link &link, int sig) {
  if (link.process >= 0) return SignalProcessHandle(link.process, sig);
  return link.own ? ::kill(link.pid, sig) : -1;
}

// Ends a pppd this process did not start, after its SIGTERM: SIGKILL when it is still there.
void EndOther(std::shared_ptr<Link> link) {
  if (!WaitGone(link->process, kTermGraceMs) && SignalProcessHandle(link->process, SIGKILL) == 0)
    WaitGone(link->process, kKillWaitMs);
  RemoveStalePidFile(link->entry, link->pid);
  {
    std::lock_guard<std::mutex> lock(g_ppp.mu);
    link->ended = true;
  }
  g_ppp.cv.notify_all();
}

uint32_t PppEnumEntries(const char *, const char *, RASENTRYNAMEA *buf, uint32_t *lpcb,
                        uint32_t *lpcEntries) {
  if (!buf || !lpcb || !lpcEntries) return kRasErrorInvalidParameter;
  if (buf->dwSize != sizeof(RASENTRYNAMEA)) return kRasErrorInvalidSize;
  std::vector<std::string> peers;
  if (!ListPeers(peers)) return ras_backend::kCannotOpenPhonebook;
  uint32_t n = static_cast<uint32_t>(peers.size());
  uint32_t need = n * static_cast<uint32_t>(sizeof(RASENTRYNAMEA));
  *lpcEntries = n;
  if (*lpcb < need) {
    *lpcb = need;
    return kRasErrorBufferTooSmall;
  }
  *lpcb = need;
  for (uint32_t i = 0; i < n; ++i) {
    buf[i].dwSize = sizeof(RASENTRYNAMEA);
    CopyText(buf[i].szEntryName, sizeof buf[i].szEntryName, peers[i]);
  }
  return 0;
}

uint32_t PppEnumConnections(RASCONNA *buf, uint32_t *lpcb, uint32_t *lpcConnections) {
  if (!buf || !lpcb || !lpcConnections) return kRasErrorInvalidParameter;
  if (buf->dwSize != sizeof(RASCONNA)) return kRasErrorInvalidSize;
  std::lock_guard<std::mutex> lock(g_ppp.mu);
  g_ppp.Refresh();
  std::vector<std::shared_ptr<Link>> live;
  for (auto &l : g_ppp.links)
    if (!l->hungUp) live.push_back(l);
  uint32_t n = static_cast<uint32_t>(live.size());
  uint32_t room = *lpcb / static_cast<uint32_t>(sizeof(RASCONNA));
  for (uint32_t i = 0; i < n && i < room; ++i) {
    std::memset(&buf[i], 0, sizeof buf[i]);
    buf[i].dwSize = sizeof(RASCONNA);
    buf[i].hrasconn = live[i]->handle;
    CopyText(buf[i].szEntryName, sizeof buf[i].szEntryName, live[i]->entry);
    CopyText(buf[i].szDeviceType, sizeof buf[i].szDeviceType, "ppp");
    CopyText(buf[i].szDeviceName, sizeof buf[i].szDeviceName, "pppd");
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

uint32_t PppGetConnectStatus(HRASCONN h, RASCONNSTATUSA *status) {
  if (!status) return kRasErrorInvalidParameter;
  if (status->dwSize != sizeof(RASCONNSTATUSA)) return kRasErrorInvalidSize;
  std::shared_ptr<Link> link;
  {
    std::lock_guard<std::mutex> lock(g_ppp.mu);
    link = g_ppp.Find(h);
    if (!link || link->hungUp) return kRasErrorInvalidHandle;
  }
  // The interface decides, also for a link started elsewhere or one that went down again.
  bool up = LinkUp(link->entry, link->pid);
  {
    std::lock_guard<std::mutex> lock(g_ppp.mu);
    status->rasconnstate = up                               ? RASCS_Connected
                           : link->state == RASCS_Connected ? RASCS_ConnectDevice
                                                            : link->state;
  }
  status->dwError = 0;
  CopyText(status->szDeviceType, sizeof status->szDeviceType, "ppp");
  CopyText(status->szDeviceName, sizeof status->szDeviceName, "pppd");
  return 0;
}

uint32_t PppHangUp(HRASCONN h) {
  std::lock_guard<std::mutex> lock(g_ppp.mu);
  std::shared_ptr<Link> link = g_ppp.Find(h);
  if (!link || link->hungUp) return kRasErrorInvalidHandle;
  // pppd ends the link properly on SIGTERM; the harder end follows when it takes too long.
  // Our own pppd that has just ended is left to its watcher.
  if (SignalLink(*link, SIGTERM) != 0 && !link->own) {
    link->ended = true;  // gone meanwhile
    return kRasErrorInvalidHandle;
  }
  link->hungUp = true;
  link->hangUpAt = std::chrono::steady_clock::now();
  if (!link->own && !g_ppp.Start([link] { EndOther(link); })) SignalProcessHandle(link->process, SIGKILL);
  g_ppp.cv.notify_all();
  return 0;
}

uint32_t PppGetEntryDialParams(const char *, RASDIALPARAMSA *params, int *lpfPassword) {
  if (!params || !lpfPassword) return kRasErrorInvalidParameter;
  if (params->dwSize != sizeof(RASDIALPARAMSA)) return kRasErrorInvalidSize;
  params->szEntryName[sizeof params->szEntryName - 1] = 0;
  if (!IsPeer(params->szEntryName)) return kRasErrorCannotFindPhonebookEntry;
  // The stored user name and secret are pppd's own (the peer file, pap-secrets, chap-secrets).
  params->szUserName[0] = 0;
  std::memset(params->szPassword, 0, sizeof params->szPassword);
  *lpfPassword = 0;
  return 0;
}

// A pipe that holds the password for pppd's passwordfd plug-in; returns its read end.
int PasswordPipe(const char *password, size_t size) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::string secret = SjisToSystem(std::string_view(password, strnlen(password, size)));
  size_t done = 0;
  while (done < secret.size()) {
    ssize_t n = ::write(fds[1], secret.data() + done, secret.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool complete = done == secret.size();
  Wipe(secret);
  ::close(fds[1]);
  if (!complete) {
    ::close(fds[0]);
    return -1;
  }
  return fds[0];
}

uint32_t PppDial(void *, const char *, RASDIALPARAMSA *params, uint32_t notifierType, RASDIALFUNC notifier,
                 HRASCONN *out) {
  if (!params || !out || notifierType != 0) return kRasErrorInvalidParameter;
  if (params->dwSize != sizeof(RASDIALPARAMSA)) return kRasErrorInvalidSize;
  params->szEntryName[sizeof params->szEntryName - 1] = 0;
  const std::string entry = params->szEntryName;
  if (!IsPeer(entry)) return kRasErrorCannotFindPhonebookEntry;

  std::lock_guard<std::mutex> lock(g_ppp.mu);
  g_ppp.Refresh();
  if (g_ppp.FindEntry(entry)) return ras_backend::kPortAlreadyOpen;

  std::vector<std::string> argv = {PppdProgram(), "call", entry, "linkname", entry, "nodetach"};
  int passFd = -1;
  const std::string user(params->szUserName, strnlen(params->szUserName, sizeof params->szUserName));
  if (!user.empty()) {
    // The secret travels through a pipe, never on a command line or in the environment.
    passFd = PasswordPipe(params->szPassword, sizeof params->szPassword);
    if (passFd < 0) return ras_backend::kPortNotAvailable;
    argv.insert(argv.end(), {"user", SjisToSystem(user), "plugin", "passwordfd.so", "passwordfd", "3"});
  }
  int pid = StartProgram(argv, nullptr, passFd);
  if (passFd >= 0) ::close(passFd);
  if (pid < 0) return ras_backend::kPortNotAvailable;

  auto link = std::make_shared<Link>();
  link->handle = g_ppp.nextHandle++;
  link->entry = entry;
  link->pid = pid;
  link->own = true;
  link->process = OpenProcessHandle(pid);  // still unreaped: certainly our pppd
  if (!g_ppp.Start([link, notifier] { Watch(link, notifier); })) {
    KillProgram(pid);
    return ras_backend::kPortNotAvailable;
  }
  g_ppp.links.push_back(link);
  *out = link->handle;
  return 0;
}

}  // namespace

bool PppParsePidFile(std::string_view text, int &pid, std::string &ifname) {
  pid = 0;
  ifname.clear();
  size_t end = text.find('\n');
  std::string_view first = text.substr(0, end);
  if (first.empty() || first.size() > 10 || first[0] == '0') return false;
  long long value = 0;
  for (char c : first) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 0x7FFFFFFF) return false;
  pid = static_cast<int>(value);
  if (end != std::string_view::npos) {
    std::string_view second = text.substr(end + 1);
    second = second.substr(0, second.find('\n'));
    // An interface name as the kernel allows it.
    if (!second.empty() && second.size() < IFNAMSIZ && std::all_of(second.begin(), second.end(), IsNameByte))
      ifname = second;
  }
  return true;
}

uint32_t PppExitError(int waitStatus) {
  if (!WIFEXITED(waitStatus)) return 628;
  switch (WEXITSTATUS(waitStatus)) {
    case 1:
      return 635;  // fatal error
    case 2:
      return 625;  // options, the peer file among them, refused
    case 3:        // not run as root
    case 4:
      return 711;  // no PPP in the kernel
    case 5:
      return 631;  // ended by a signal sent by someone else
    case 6:        // serial port locked
    case 7:
      return 633;  // serial port could not be opened
    case 8:        // connect script failed
    case 9:        // pty command failed
    case 18:
      return 651;  // init script failed
    case 10:
      return 720;  // negotiation failed
    case 11:       // the peer did not authenticate itself
    case 21:
      return 645;  // the caller number was refused
    case 15:
      return 718;  // the peer stopped answering echo requests
    case 0:        // ended at the peer's request
    case 16:
      return 629;  // the modem hung up
    case 17:
      return 737;  // loopback
    case 19:
      return kRasErrorAuthenticationFailure;
    default:
      return 628;  // idle, connect time, callback, traffic limit, others
  }
}

bool PppAvailable() {
  struct stat st;
  if (::access(PppdProgram().c_str(), X_OK) != 0 || ::stat(PeersDir().c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    errno = ELIBACC;
    return false;
  }
  return true;
}

void *PppGetProcAddress(const char *name) {
  static const struct {
    const char *name;
    void *proc;
  } exports[] = {
      {"RasDialA", reinterpret_cast<void *>(&PppDial)},
      {"RasEnumConnectionsA", reinterpret_cast<void *>(&PppEnumConnections)},
      {"RasEnumEntriesA", reinterpret_cast<void *>(&PppEnumEntries)},
      {"RasGetConnectStatusA", reinterpret_cast<void *>(&PppGetConnectStatus)},
      {"RasGetErrorStringA", reinterpret_cast<void *>(&ras_backend::ErrorString)},
      {"RasHangUpA", reinterpret_cast<void *>(&PppHangUp)},
      {"RasGetEntryDialParamsA", reinterpret_cast<void *>(&PppGetEntryDialParams)},
  };
  for (const auto &x : exports)
    if (std::strcmp(x.name, name) == 0) return x.proc;
  return nullptr;
}

void PppReset() { g_ppp.Reset(); }
