#include "platform/eventlog.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/file.h"

namespace {

// Converts with iconv; a byte that does not convert becomes '?'.
std::string ConvertText(const char *to, const char *from, std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 2 + 4);
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (char c : text) out += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    return out;
  }
  char *in = const_cast<char *>(text.data());
  size_t inLeft = text.size();
  char buf[1024];
  while (inLeft > 0) {
    char *o = buf;
    size_t oLeft = sizeof buf;
    size_t r = ::iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<size_t>(o - buf));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // An invalid or cut-off character: mark it and go on after its first byte.
      out += '?';
      ++in;
      --inLeft;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  ::iconv_close(cd);
  return out;
}

}  // namespace

std::string SjisToSystemText(std::string_view sjis) { return ConvertText("UTF-8", "CP932", sjis); }

std::string SystemTextToSjis(std::string_view utf8) { return ConvertText("CP932", "UTF-8", utf8); }

void WriteConsoleError(std::string_view sjis) {
  std::string line = SjisToSystemText(sjis) + "\n";
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

namespace {

int Priority(uint16_t type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
      return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
      return LOG_WARNING;
    case EVENTLOG_INFORMATION_TYPE:
      return LOG_INFO;
    default:
      return LOG_NOTICE;
  }
}

const char *LogSocketPath() {
  const char *path = std::getenv("VELK_SYSLOG_SOCKET");
  return path && *path ? path : "/dev/log";
}

// A descriptor connected to the system log's socket, or -1 when nothing listens there. Stream
// sockets get what datagram sockets get, each message ended by a NUL byte, as syslog(3) does.
int ConnectLogSocket(bool &stream) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const char *path = LogSocketPath();
  if (std::strlen(path) >= sizeof addr.sun_path) return -1;
  std::strcpy(addr.sun_path, path);
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
      stream = type == SOCK_STREAM;
      return fd;
    }
    const int e = errno;
    ::close(fd);
    if (e != EPROTOTYPE) return -1;
  }
  return -1;
}

// One message in the form syslog(3) sends: "<priority>Mmm dd hh:mm:ss tag[pid]: text". Unlike
// syslog(3), it tells whether the log took the message.
bool SendToSystemLog(const std::string &tag, int priority, const std::string &msg) {
  static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t t = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  char head[64];
  std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d ", LOG_DAEMON | priority,
                kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // A NUL would end the message early for the log, as it does for syslog(3).
  std::string packet = head + tag + "[" + std::to_string(::getpid()) + "]: " + msg.substr(0, msg.find('\0'));
  bool stream = false;
  int fd = ConnectLogSocket(stream);
  if (fd < 0) return false;
  if (stream) packet += '\0';
  ssize_t n;
  do n = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == static_cast<ssize_t>(packet.size());
}

// The text as lines: CR LF to LF, the closing line breaks dropped.
std::string LogLines(const std::string &utf8) {
  std::string msg;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    msg += utf8[i];
  }
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
  return msg;
}

// Each line of the text on stderr after "velk: ", in one write. A text may carry a server's
// words: control characters, which a terminal would obey, become '?'.
void WriteStderrLines(const std::string &utf8) {
  std::string out = "velk: ";
  for (char c : LogLines(utf8)) {
    if (c == '\n')
      out += "\nvelk: ";
    else
      out += (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F ? '?' : c;
  }
  out += '\n';
  WriteAll(STDERR_FILENO, out.data(), out.size());
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool EventLogReachable() {
  const char *sink = std::getenv("VELK_EVENTLOG_FILE");
  if (sink && *sink) return true;
  bool stream = false;
  int fd = ConnectLogSocket(stream);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

bool ReportEventEntry(const std::string &source, uint16_t type, uint32_t eventId, std::string_view text,
                      bool copyToStderr) {
  std::string utf8 = SjisToSystemText(text);
  bool logged = true;
  const char *sink = std::getenv("VELK_EVENTLOG_FILE");
  if (sink && *sink) {
    char head[32];
    std::snprintf(head, sizeof head, "\t%u\t%08X\t", static_cast<unsigned>(type),
                  static_cast<unsigned>(eventId));
    std::string line = EscapeLine(source) + head + EscapeLine(utf8) + "\n";
    try {
      AppendToFile(sink, line, 0600);
    } catch (const EFileError &) {
      logged = false;
    }
  } else {
    logged = SendToSystemLog(source, Priority(type), LogLines(utf8));
  }
  // Someone at a terminal sees it there; without a log, stderr is all that is left.
  if (copyToStderr && (!logged || StderrIsTerminal())) WriteStderrLines(utf8);
  return logged;
}

void WriteServiceNote(std::string_view sjis) {
  if (StderrIsTerminal() || !EventLogReachable()) WriteStderrLines(SjisToSystemText(sjis));
}
