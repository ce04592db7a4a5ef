/*
 * Backs the service calls of scm.h with systemd: unit files are written and removed directly in
 * the unit folder, while start, stop and query spawn systemctl without a shell and read its exit
 * status and first output line. The dispatcher shares g_entries, g_wake and g_mutex with the
 * service threads it starts. RegisterServiceCtrlHandler and SetServiceStatus update an Entry under
 * the lock and write to the eventfd, which wakes the dispatcher's poll. Signals reach the
 * dispatcher only through its signalfd; Decide filters each control against a service's last
 * report, and the chosen handlers run outside the lock.
 */
#include "platform/scm.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/file.h"

extern char **environ;

// --- unit files ---

namespace {

// Refusing '/' keeps the file inside the unit folder ("../x" fails), and refusing a leading '.'
// keeps a name from looking like the hidden temporary file CreateServiceUnit makes
// (".velk.XXXXXX").
bool IsUnitName(const std::string &name) {
  if (name.empty() || name.size() > 200) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == ':' || c == '-' || c == '_' || c == '.')) return false;
  return name[0] != '.';
}

std::string UnitFile(const std::string &dir, const std::string &name) {
  return dir + "/" + name + ".service";
}
// The same link CreateServiceUnit makes for an auto-start unit and DeleteServiceUnit removes.
std::string WantsLink(const std::string &dir, const std::string &name) {
  return dir + "/multi-user.target.wants/" + name + ".service";
}

// Specifiers start with '%' in every value of a unit file.
std::string EscapePercent(const std::string &s) {
  // Every '%' is doubled and nothing else changes: "50% done" becomes "50%% done".
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// The systemctl to call, or "" when the running service cannot be reached.
std::string Systemctl() {
  // VELK_SYSTEMCTL takes precedence; when only VELK_UNIT_DIR is set, the empty result makes
  // RunSystemctl fail with ENOSYS.
  const char *cmd = std::getenv("VELK_SYSTEMCTL");
  if (cmd && *cmd) return cmd;
  const char *dir = std::getenv("VELK_UNIT_DIR");
  if (dir && *dir) return "";
  return ServiceManagerRuns() ? "systemctl" : "";
}

// Runs systemctl with the arguments, without a shell; its exit status, or -1. The first
// line of its output goes to `out` when given.
int RunSystemctl(const std::vector<std::string> &args, std::string *out = nullptr) {
  // The argv pointers point into the strings of argv, so argv must outlive the spawn.
  std::string cmd = Systemctl();
  if (cmd.empty()) {
    errno = ENOSYS;
    return -1;
  }
  std::vector<std::string> argv{cmd};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> ptrs;
  for (auto &a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  int fds[2];
  // Both pipe ends are close-on-exec; the dup2 in the child gives it a plain stdout, so only that
  // copy of the write end survives exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  pid_t pid;
  // posix_spawnp returns its error number instead of setting errno, hence errno = e below.
  int e = posix_spawnp(&pid, ptrs[0], &fa, nullptr, ptrs.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  // The parent's write end is already closed, so the read loop below sees end of file once the
  // child exits instead of blocking forever.
  if (e != 0) {
    ::close(fds[0]);
    errno = e;
    return -1;
  }
  std::string text;
  char buf[256];
  // All output is read before waitpid, so a child with more output than the pipe holds cannot
  // block on a full pipe.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // Only the first line is kept: "active\n" becomes "active"; output without a newline is kept
  // whole because find returns npos.
  if (out) *out = text.substr(0, text.find('\n'));
  // A non-zero exit is returned as a positive status; a child ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool ProgramFilePath(std::string &path) {
  char buf[PATH_MAX + 1];
  // readlink writes no terminator, so the length n alone delimits the path.
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return false;
  path.assign(buf, static_cast<size_t>(n));
  return true;
}

std::string UnitDir() {
  const char *dir = std::getenv("VELK_UNIT_DIR");
  return dir && *dir ? dir : "/etc/systemd/system";
}

bool ServiceManagerRuns() {
  const char *dir = std::getenv("VELK_SYSTEMD_RUN_DIR");
  struct stat st {};
  return ::stat(dir && *dir ? dir : "/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

// Example: "/opt/velk 2/velk" with args " -service" gives "\"/opt/velk 2/velk\" -service"; a byte
// 0xC3 in the path becomes "\xc3".
bool UnitCommandLine(const std::string &programPath, std::string_view args, std::string &out) {
  if (programPath.empty() || programPath[0] != '/') {
    errno = EINVAL;
    return false;
  }
  std::string s = "\"";
  for (unsigned char c : programPath) {
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '\\') {
      errno = EINVAL;
      return false;
    }
    if (c >= 0x80) {
      // Room for the four characters of "\xNN" and the terminating NUL.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    } else if (c == '%') {
      s += "%%";
    } else {
      s += static_cast<char>(c);
    }
  }
  s += '"';
  s += args;
  out = s;
  return true;
}

bool OpenServiceManager(std::string &unitDir) {
  unitDir = UnitDir();
  struct stat st {};
  // When the folder is missing, stat's errno (such as ENOENT) is what the caller sees.
  if (::stat(unitDir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  // Writing needs W_OK to create files in the folder and X_OK to reach them.
  return ::access(unitDir.c_str(), W_OK | X_OK) == 0;
}

namespace {

// systemd reads a name of digits alone as a number.
std::string AccountText(const std::string &name, unsigned id) {
  // Example: a user named "123" with id 1001 is given as "1001", which names the same account
  // without being read as id 123.
  const bool digits =
      !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
  return digits ? std::to_string(id) : name;
}

// Whether what exists at `path` belongs to `uid`.
bool OwnedOrAbsent(const std::string &path, uid_t uid) {
  struct stat st {};
  // lstat judges a symbolic link by its own owner, not its target; a missing path passes, and any
  // other stat failure counts as not owned.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return st.st_uid == uid;
}

}  // namespace

bool ServiceAccountOf(const std::string &folder, std::string &user, std::string &group) {
  user.clear();
  group.clear();
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  const uid_t uid = st.st_uid;
  // A folder owned by root gives true with both names empty: the unit gets no User= or Group=.
  if (uid == 0) return true;
  // The service saves velk.dat and velk.ini by renaming new files over them in the folder, and
  // it must still read them; into log/ it writes in place.
  std::vector<std::string> written{dir + "/velk.dat", dir + "/velk.ini", dir + "/log"};
  std::vector<std::string> logs;
  // A missing log folder is fine; any other listing failure makes the whole call fail.
  if (!FolderEntries(dir + "/log", logs) && errno != ENOENT) return false;
  for (const std::string &name : logs) written.push_back(dir + "/log/" + name);
  for (const std::string &path : written)
    if (!OwnedOrAbsent(path, uid)) return true;
  gid_t gid = st.st_gid;  // the folder's, for an account without an entry
  UserGroup(uid, gid);
  user = AccountText(UserName(uid), uid);
  group = AccountText(GroupName(gid), gid);
  return true;
}

bool CreateServiceUnit(const std::string &unitDir, const std::string &name, const std::string &displayName,
                       uint32_t startType, const std::string &commandLine, const std::string &user,
                       const std::string &group) {
  const auto oneLine = [](const std::string &v) { return v.find_first_of("\r\n") == std::string::npos; };
  // A line break in any of these would start another directive in the unit file, so all of them
  // are refused with EINVAL.
  if (!IsUnitName(name) || !oneLine(commandLine) || !oneLine(displayName) || !oneLine(user) ||
      !oneLine(group)) {
    errno = EINVAL;
    return false;
  }
  std::string account;
  if (!user.empty()) account = "User=" + EscapePercent(user) + "\nGroup=" + EscapePercent(group) + "\n";
  // The command line goes in unescaped, so it must already be in the form UnitCommandLine
  // produces.
  std::string text = "[Unit]\nDescription=" + EscapePercent(displayName) +
                     "\n\n[Service]\nType=notify\nExecStart=" + commandLine + "\n" + account +
                     "Restart=on-failure\nRestartSec=30\n\n[Install]\nWantedBy=multi-user.target\n";
  std::string path = UnitFile(unitDir, name);
  std::string tmp = unitDir + "/." + name + ".XXXXXX";
  // The temporary file sits in the unit folder itself, so link() below stays on one file system.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok =
      ::fchmod(fd, 0644) == 0 && WriteAll(fd, text.data(), text.size()) == text.size() && ::fsync(fd) == 0;
  // errno is saved before close and unlink can change it.
  int e = errno;
  ::close(fd);
  // link() never replaces: an existing unit stays as it is.
  if (ok) {
    ok = ::link(tmp.c_str(), path.c_str()) == 0;
    e = errno;
  }
  ::unlink(tmp.c_str());
  if (!ok) {
    errno = e;
    return false;
  }
  if (startType == SERVICE_AUTO_START) {
    std::string wants = unitDir + "/multi-user.target.wants";
    ::mkdir(wants.c_str(), 0755);
    // The relative target "../velk.service" resolves from inside multi-user.target.wants; an
    // existing link (EEXIST) is accepted.
    if (::symlink(("../" + name + ".service").c_str(), WantsLink(unitDir, name).c_str()) != 0 &&
        errno != EEXIST) {
      e = errno;
      ::unlink(path.c_str());
      errno = e;
      return false;
    }
  }
  return true;
}

bool OpenServiceUnit(const std::string &unitDir, const std::string &name) {
  if (!IsUnitName(name)) {
    errno = EINVAL;
    return false;
  }
  struct stat st {};
  // lstat counts a unit file that is a dangling symbolic link as present.
  return ::lstat(UnitFile(unitDir, name).c_str(), &st) == 0;
}

bool DeleteServiceUnit(const std::string &unitDir, const std::string &name) {
  if (!IsUnitName(name)) {
    errno = EINVAL;
    return false;
  }
  ::unlink(WantsLink(unitDir, name).c_str());
  return ::unlink(UnitFile(unitDir, name).c_str()) == 0;
}

bool StartServiceUnit(const std::string &name) {
  int r = RunSystemctl({"start", "--", name + ".service"});
  // A positive status means systemctl ran and refused, reported as EIO; -1 keeps the errno
  // RunSystemctl set, such as ENOSYS.
  if (r > 0) errno = EIO;
  return r == 0;
}

bool QueryServiceUnit(const std::string &name, uint32_t &state) {
  std::string text;
  // is-active exits non-zero for a unit that is not active, so only a failure to run it counts;
  // the printed word decides the state.
  if (RunSystemctl({"is-active", "--", name + ".service"}, &text) < 0) return false;
  if (text == "active" || text == "reloading")
    state = SERVICE_RUNNING;
  else if (text == "activating")
    state = SERVICE_START_PENDING;
  else if (text == "deactivating")
    state = SERVICE_STOP_PENDING;
  else
    state = SERVICE_STOPPED;
  return true;
}

bool StopServiceUnit(const std::string &name) {
  uint32_t state;
  // Querying first turns a stop of a stopped unit into ESRCH rather than a quiet success.
  if (!QueryServiceUnit(name, state)) return false;
  if (state == SERVICE_STOPPED) {
    errno = ESRCH;
    return false;
  }
  // --no-block returns once the stop job is queued, without waiting for the service to end.
  int r = RunSystemctl({"stop", "--no-block", "--", name + ".service"});
  if (r > 0) errno = EIO;
  return r == 0;
}

// Its result is ignored; without a reachable systemd nothing happens.
void ReloadServiceUnits() { RunSystemctl({"daemon-reload"}); }

// --- the control dispatcher ---

namespace {

// One service's state in the dispatcher: reported is set by the first SetServiceStatus, mainEnded
// when its main function returns, heldStop when a stop arrived that Decide put on hold.
struct Entry {
  std::string name;
  LPHANDLER_FUNCTION handler;
  SERVICE_STATUS status{};
  bool reported = false;
  bool mainEnded = false;
  bool heldStop = false;
};

std::mutex g_mutex;
// Points at the dispatcher's own local vector, so it is valid only between its publication and its
// clearing in StartServiceCtrlDispatcher; g_wake is that dispatcher's eventfd.
std::vector<Entry> *g_entries = nullptr;  // while a dispatcher runs
int g_wake = -1;

sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  // SIGHUP has no case of its own in ControlOf and becomes an interrogate there.
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&set, s);
  return set;
}

uint32_t ControlOf(int sig) {
  switch (sig) {
    case SIGTERM:
    case SIGINT:
      return SERVICE_CONTROL_STOP;
    case SIGUSR1:
      return SERVICE_CONTROL_PAUSE;
    case SIGUSR2:
      return SERVICE_CONTROL_CONTINUE;
    default:
      return SERVICE_CONTROL_INTERROGATE;
  }
}

// Called with g_mutex held; adding to the eventfd counter makes the dispatcher's poll return.
void Wake() {
  uint64_t one = 1;
  if (g_wake >= 0) (void)!::write(g_wake, &one, sizeof one);
}

enum Verdict { Deliver, Hold, Drop };

// What a service control manager does with a control, by the state last reported.
Verdict Decide(const Entry &e, uint32_t control) {
  // Example: a service reporting RUNNING that accepts only SERVICE_ACCEPT_STOP gets SIGTERM
  // delivered and SIGUSR1 (pause) dropped; before its first report, without a handler or while
  // START_PENDING, a stop is held and anything else dropped.
  if (!e.reported || !e.handler || e.status.dwCurrentState == SERVICE_START_PENDING)
    return control == SERVICE_CONTROL_STOP ? Hold : Drop;
  uint32_t state = e.status.dwCurrentState;
  // A stopped service takes nothing, not even an interrogate.
  if (state == SERVICE_STOPPED) return Drop;
  if (control == SERVICE_CONTROL_INTERROGATE) return Deliver;
  if (state == SERVICE_STOP_PENDING) return Drop;
  uint32_t accepted = e.status.dwControlsAccepted;
  if (control == SERVICE_CONTROL_STOP) return accepted & SERVICE_ACCEPT_STOP ? Deliver : Drop;
  return accepted & SERVICE_ACCEPT_PAUSE_CONTINUE ? Deliver : Drop;
}

const char *NotifyText(uint32_t state) {
  switch (state) {
    case SERVICE_START_PENDING:
      return "STATUS=Starting";
    case SERVICE_RUNNING:
      // READY=1 tells systemd that a Type=notify unit has finished starting; STOPPING=1 marks the
      // stop.
      return "READY=1\nSTATUS=Running";
    case SERVICE_PAUSE_PENDING:
      return "STATUS=Pausing";
    case SERVICE_PAUSED:
      return "STATUS=Paused";
    case SERVICE_CONTINUE_PENDING:
      return "STATUS=Continuing";
    case SERVICE_STOP_PENDING:
      return "STOPPING=1\nSTATUS=Stopping";
    case SERVICE_STOPPED:
      return "STATUS=Stopped";
    default:
      return nullptr;
  }
}

void Notify(uint32_t state) {
  const char *path = std::getenv("NOTIFY_SOCKET");
  const char *text = NotifyText(state);
  // Only an absolute path or an abstract name starting with '@' is used; an unknown state gives no
  // text and nothing is sent.
  if (!path || !text || (path[0] != '/' && path[0] != '@')) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t len = std::strlen(path);
  // A name that does not fit with room to spare is skipped instead of cut.
  if (len >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, path, len);
  if (path[0] == '@') addr.sun_path[0] = '\0';  // abstract socket
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ::sendto(fd, text, std::strlen(text), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&addr),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
  ::close(fd);
}

void RecordStatus(const std::string &name, const SERVICE_STATUS &s) {
  const char *file = std::getenv("VELK_SERVICE_STATUS_FILE");
  if (!file || !*file) return;
  char line[256];
  // The line starts with a space so that name + line gives "velk state=4 accepted=1 ...".
  std::snprintf(line, sizeof line,
                " state=%u accepted=%u checkpoint=%u waithint=%u exitcode=%u specific=%u type=%u\n",
                s.dwCurrentState, s.dwControlsAccepted, s.dwCheckPoint, s.dwWaitHint, s.dwWin32ExitCode,
                s.dwServiceSpecificExitCode, s.dwServiceType);
  try {
    AppendToFile(file, name + line);
  } catch (const EFileError &) {
    // Reports are not checked by their senders; a lost line only hurts the test that reads it.
  }
}

}  // namespace

void BlockControlSignals() {
  sigset_t set = ControlSignals();
  // The mask is per thread: threads already running keep theirs.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool StartServiceCtrlDispatcher(const std::vector<SERVICE_TABLE_ENTRY> &table) {
  if (table.empty()) {
    errno = EINVAL;
    return false;
  }
  // Blocking here, before any service thread exists, lets those threads inherit the mask, so the
  // signals queue for the signalfd instead of running default actions.
  BlockControlSignals();
  sigset_t set = ControlSignals();
  // Non-blocking, so the read loop below stops once the queued signals are drained.
  int sfd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sfd < 0) return false;
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(sfd);
    return false;
  }
  std::vector<Entry> entries(table.size());
  for (size_t i = 0; i < table.size(); ++i) entries[i].name = table[i].ServiceName;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only one dispatcher may run at a time; a second gets EBUSY.
    if (g_entries) {
      ::close(sfd);
      ::close(wake);
      errno = EBUSY;
      return false;
    }
    // Published before any service thread starts, so RegisterServiceCtrlHandler from a service
    // main always finds the entry.
    g_entries = &entries;
    g_wake = wake;
  }

  std::vector<std::thread> mains;
  for (size_t i = 0; i < table.size(); ++i) {
    // The thread captures table and entries by reference; both stay valid because every thread is
    // joined before this function returns.
    mains.emplace_back([&table, &entries, i] {
      std::string name = table[i].ServiceName;
      char *argv[] = {name.data(), nullptr};
      try {
        table[i].ServiceProc(1, argv);
      } catch (...) {
        // The service's own code reports its failures; the dispatcher only needs to know it ended.
      }
      std::lock_guard<std::mutex> lock(g_mutex);
      entries[i].mainEnded = true;
      Wake();
    });
  }

  // Handlers run on this thread, outside the lock: they report status themselves.
  std::vector<std::pair<LPHANDLER_FUNCTION, uint32_t>> todo;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      for (size_t i = 0; i < entries.size(); ++i) {
        Entry &e = entries[i];
        // Held stops are looked at again on every wake: a report or a newly registered handler may
        // now let one through.
        if (!e.heldStop) continue;
        Verdict v = Decide(e, SERVICE_CONTROL_STOP);
        // A stop still on hold whose main function has ended is dropped without delivery.
        if (v == Hold && !e.mainEnded) continue;
        e.heldStop = false;
        if (v == Deliver) todo.emplace_back(e.handler, SERVICE_CONTROL_STOP);
      }
    }
    // Handlers run outside the lock because they call SetServiceStatus, which takes the same
    // non-recursive mutex.
    for (auto &[handler, control] : todo) handler(control);
    todo.clear();
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      bool done = true;
      for (const Entry &e : entries)
        if (!e.mainEnded && !(e.reported && e.status.dwCurrentState == SERVICE_STOPPED)) done = false;
      if (done) break;
    }
    pollfd fds[2] = {{sfd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Reading the eventfd resets its counter so the next poll blocks again.
    if (fds[1].revents & POLLIN) {
      uint64_t v;
      (void)!::read(wake, &v, sizeof v);
    }
    signalfd_siginfo si;
    while (::read(sfd, &si, sizeof si) == sizeof si) {
      uint32_t control = ControlOf(static_cast<int>(si.ssi_signo));
      std::lock_guard<std::mutex> lock(g_mutex);
      // Each signal is weighed against every service, so one SIGTERM stops every service that
      // accepts it.
      for (size_t i = 0; i < entries.size(); ++i) {
        Verdict v = Decide(entries[i], control);
        if (v == Deliver) todo.emplace_back(entries[i].handler, control);
        if (v == Hold) entries[i].heldStop = true;
      }
    }
    for (auto &[handler, control] : todo) handler(control);
    todo.clear();
  }

  // Joining before clearing g_entries keeps the entries alive for service threads still calling
  // SetServiceStatus.
  for (auto &t : mains) t.join();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_entries = nullptr;
    g_wake = -1;
  }
  ::close(sfd);
  ::close(wake);
  return true;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const std::string &serviceName, LPHANDLER_FUNCTION handler) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_entries) {
    for (size_t i = 0; i < g_entries->size(); ++i) {
      // The first entry with that name wins; registering again replaces its handler.
      if ((*g_entries)[i].name != serviceName) continue;
      (*g_entries)[i].handler = std::move(handler);
      // The wake lets a stop held for want of a handler be weighed again.
      Wake();
      // The handle is the index plus one, so 0 stays free to mean no handle.
      return i + 1;
    }
  }
  errno = ENOENT;
  return 0;
}

bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS &status) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_entries || handle == 0 || handle > g_entries->size()) {
    errno = EINVAL;
    return false;
  }
  Entry &e = (*g_entries)[handle - 1];
  e.status = status;
  e.reported = true;
  // Both run under the lock, so reports are written and sent in the order they were made.
  RecordStatus(e.name, status);
  Notify(status.dwCurrentState);
  // The wake lets the dispatcher re-check held stops and whether every service is done.
  Wake();
  return true;
}

bool QueryServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS &status) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_entries || handle == 0 || handle > g_entries->size()) {
    errno = EINVAL;
    return false;
  }
  // Before any report this is the zeroed status the Entry started with.
  status = (*g_entries)[handle - 1].status;
  return true;
}
