#include "platform/eventlog.h"

#include <fcntl.h>
#include <iconv.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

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

std::mutex g_syslog_mutex;
char g_ident[256];  // openlog keeps the pointer, not a copy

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

}  // namespace

bool ReportEventEntry(const std::string &source, uint16_t type, uint32_t eventId, std::string_view text) {
  std::string utf8 = SjisToSystemText(text);
  const char *sink = std::getenv("VELK_EVENTLOG_FILE");
  if (sink && *sink) {
    char head[32];
    std::snprintf(head, sizeof head, "\t%u\t%08X\t", static_cast<unsigned>(type),
                  static_cast<unsigned>(eventId));
    std::string line = EscapeLine(source) + head + EscapeLine(utf8) + "\n";
    try {
      AppendToFile(sink, line, 0600);
    } catch (const EFileError &) {
      return false;
    }
    return true;
  }
  // A syslog message is lines, not CR LF; the closing line break adds nothing there.
  std::string msg;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    msg += utf8[i];
  }
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
  std::lock_guard<std::mutex> lock(g_syslog_mutex);
  std::snprintf(g_ident, sizeof g_ident, "%s", source.c_str());
  ::openlog(g_ident, LOG_PID, LOG_DAEMON);
  ::syslog(Priority(type), "%s", msg.c_str());
  ::closelog();
  return true;
}
