#include "engine/mail.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/global.h"
#include "engine/misc.h"
#include "engine/records.h"
#include "engine/sockcmd.h"
#include "engine/wincmd.h"
#include "platform/clock.h"
#include "platform/winsock.h"

namespace {

constexpr int kMailTimeoutMs = 60000;
constexpr int kGreetingRoom = 300;
constexpr int kReplyRoom = 128;
constexpr size_t kPieceSize = 500;

constexpr const char *kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// One SMTP exchange: Command (when not empty) is formatted into the work buffer and sent, the
// reply received into it, and it must hold Code somewhere.
bool Exchange(int Sock, char *Work, const std::string &Command, int Room, const char *Code) {
  if (!Command.empty()) {
    int n = std::snprintf(Work, kWorkBufferSize, "%s", Command.c_str());
    if (n < 0 || static_cast<size_t>(n) >= kWorkBufferSize) return false;
    WsSend(Sock, Work, n);  // a failed send shows as the missing reply
  }
  Work[0] = '\0';
  ReceiveData(Sock, nullptr, Work, Room);
  return std::strstr(Work, Code) != nullptr;
}

bool Dialogue(int Sock, char *Work, const MAIL_SERVER &Server, const std::string &Data) {
  std::string address = Server.MailAddress;
  if (!Exchange(Sock, Work, "", kGreetingRoom, "220")) return false;
  if (!Exchange(Sock, Work, "HELO " + std::string(Server.Server) + "\r\n", kReplyRoom, "250")) return false;
  if (!Exchange(Sock, Work, "MAIL FROM: <" + address + ">\r\n", kReplyRoom, "250")) return false;
  if (!Exchange(Sock, Work, "RCPT TO: <" + address + ">\r\n", kReplyRoom, "250")) return false;
  if (!Exchange(Sock, Work, "DATA\r\n", kReplyRoom, "354")) return false;
  for (size_t at = 0; at < Data.size(); at += kPieceSize) {
    size_t n = std::min(kPieceSize, Data.size() - at);
    WsSend(Sock, Data.data() + at, static_cast<int>(n));
  }
  if (!Exchange(Sock, Work, "", kReplyRoom, "250")) return false;
  return Exchange(Sock, Work, "QUIT\r\n", kReplyRoom, "221");
}

}  // namespace

std::string MailHeader(std::string_view Subject, std::string_view SendTo, double Now) {
  int year, month, day, hour, minute, second, ms;
  DecodeDate(Now, year, month, day);
  DecodeTime(Now, hour, minute, second, ms);
  char date[64];
  std::snprintf(date, sizeof date, "%s, %.2d %s %d %.2d:%.2d:%.2d +0900", kDayNames[(DayOfWeek(Now) + 6) % 7],
                day, kMonthNames[(month + 11) % 12], year, hour, minute, second);
  // A line break in the subject would start a header line of its own.
  std::string subject;
  for (char c : Subject)
    if (c != '\r' && c != '\n') subject += c;
  std::string h;
  h += "X-Mailer:  Velk DynamicDNS Client Mailer\r\n";
  h += "Content-Type: text/plain; charset=\"ISO-2022-JP\"\r\n";
  h += "To: \"Velk Admin\" <" + std::string(SendTo) + ">\r\n";
  h += "From: \"Velk\" <" + std::string(SendTo) + ">\r\n";
  h += "Subject: " + subject + "\r\n";
  h += "Date: " + std::string(date) + "\r\n";
  h += "\r\n";
  return h;
}

std::string DotStuff(std::string_view Data) {
  std::string out;
  out.reserve(Data.size() + 16);
  bool lineStart = true;
  for (char c : Data) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  return out;
}

int SendMail(std::string_view Subject, std::string_view Body) {
  MAIL_SERVER server;
  SetMailServer(server, Settings.SendTo.c_str(), Settings.SMTPServer.c_str(), Settings.SMTPPort);
  // The address and the server name go into commands and header lines: a line break in them
  // would let the settings inject commands.
  if (HasLineBreak(Settings.SendTo) || HasLineBreak(Settings.SMTPServer)) return 0;

  std::string header = SjisToJis(MailHeader(Subject, Settings.SendTo, Now()));
  std::string body = SjisToJis(Body);
  // Sent from its own memory, so a long mail never overruns the work buffer.
  std::string data = DotStuff(header + body) + "\r\n.\r\n";
  int count = static_cast<int>(header.size() + body.size());

  WSAStartup();
  int sock = WsSocket();
  bool sent = false;
  if (sock != INVALID_SOCKET && WsBindAny(sock) == 0) {
    uint32_t addr = 0;
    const bool resolved = TargetAddress(server.Server, addr) == 0;
    if (resolved && WsSetTimeouts(sock, kMailTimeoutMs, kMailTimeoutMs) == 0 &&
        WsConnect(sock, addr, server.Port) == 0) {
      if (char *work = LockWorkBuffer()) {
        sent = Dialogue(sock, work, server, data);
        UnlockWorkBuffer();
      }
    }
  }
  if (sock != INVALID_SOCKET) WsClose(sock);
  WSACleanup();
  return sent ? count : 0;
}
