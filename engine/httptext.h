// The pieces of an HTTP/1.0 request text that the engine's client and the plug-ins' clients
// compose alike. R is HTTP_REQUEST or a record with the same field names (korvu's request
// record with the long query).
#pragma once

#include <string>
#include <string_view>

#include "engine/fixedtext.h"

// The header lines of a GET or POST that come before the Host line.
constexpr char kAcceptLines[] =
    "Accept: */*\r\nAccept-Language: ja\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n";
// The same without the Accept line, as the plug-ins' plain client sends them.
constexpr const char *kPlainAcceptLines = kAcceptLines + 13;
static_assert(std::string_view(kAcceptLines).substr(13, 17) == "Accept-Language: ");

// Makes every text field of the record NUL-terminated within its size.
template <typename R>
void TerminateFields(R &r) {
  r.ProxyHost[sizeof r.ProxyHost - 1] = 0;
  r.Host[sizeof r.Host - 1] = 0;
  r.Path[sizeof r.Path - 1] = 0;
  r.Query[sizeof r.Query - 1] = 0;
  r.Scheme[sizeof r.Scheme - 1] = 0;
  r.Authorization[sizeof r.Authorization - 1] = 0;
  r.UserAgent[sizeof r.UserAgent - 1] = 0;
  r.HostHeader[sizeof r.HostHeader - 1] = 0;
  r.Marker[sizeof r.Marker - 1] = 0;
}

// Whether the scheme asks for TLS: it begins with "https" in any case.
inline bool IsHttpsScheme(std::string_view Scheme) {
  static constexpr std::string_view kHttps = "https";
  if (Scheme.size() < kHttps.size()) return false;
  for (size_t i = 0; i < kHttps.size(); ++i) {
    char c = Scheme[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kHttps[i]) return false;
  }
  return true;
}

// The request that opens a tunnel to port 443 of the host through the proxy; the clients
// differ only in their no-cache line.
template <typename R>
std::string ConnectRequestText(const R &Req, std::string_view NoCacheLine) {
  return "CONNECT " + std::string(FieldText(Req.Host)) +
         ":443 HTTP/1.0\r\nUser-Agent: " + std::string(FieldText(Req.UserAgent)) +
         "\r\nHost: " + std::string(FieldText(Req.HostHeader)) +
         "\r\nContent-Length: 0\r\nProxy-Connection: Keep-Alive\r\n" + std::string(NoCacheLine) + "\r\n\r\n";
}

// The beginning of the absolute form sent to a plain proxy: scheme//host:port.
template <typename R>
std::string ProxyPrefix(const R &Req) {
  return std::string(FieldText(Req.Scheme)) + "//" + std::string(FieldText(Req.Host)) + ":" +
         std::to_string(Req.Port);
}

// The Host, User-Agent and Authorization lines of a request, each with its CR LF; the
// Authorization line is empty when the record has no value for it.
struct THeaderLines {
  std::string Host, Agent, Auth;
};

template <typename R>
THeaderLines HeaderLinesOf(const R &Req) {
  const std::string_view auth = FieldText(Req.Authorization);
  return {"Host: " + std::string(FieldText(Req.HostHeader)) + "\r\n",
          "User-Agent: " + std::string(FieldText(Req.UserAgent)) + "\r\n",
          auth.empty() ? std::string() : "Authorization: " + std::string(auth) + "\r\n"};
}
