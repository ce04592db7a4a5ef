/*
 * Builds HTTP/1.0 requests from the plug-ins' request records and runs them over sockets and TLS.
 * ParseUrl fills a record from a URL. SendHttpRequest turns the record into request text, connects
 * to the host or proxy within PluginTimeout, sends, and hands the reply to ReceiveData, which uses
 * the reply's status, Content-Length and page start and end to decide when to stop reading. The
 * form client can tunnel TLS through a CONNECT request, while the plain client is split into
 * PlainConnect, PlainExchange and PlainClose. TPumpGuard clears the thread's pump hook for clients
 * that must not pump while they wait, and TLineSession wraps one connection of a line protocol.
 */
#include "plugins/common/pllhttp.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string_view>
#include <thread>

#include "engine/fixedtext.h"
#include "engine/httptext.h"
#include "engine/misc.h"
#include "engine/sockcmd.h"
#include "platform/winsock.h"
#include "plugins/common/pll.h"

// PLL_Setup code 0 sets this when the plug-in honours it; it is read at every connect, so a change
// applies from the next request on.
uint16_t PluginTimeout = 120;

// The default of 120 gives 120000 ms; the largest value, 65535, gives 65535000, which still fits
// an int.
int PluginTimeoutMs() { return static_cast<int>(PluginTimeout) * 1000; }

// Both rules keep a query of up to 256 characters; the form rules also take port 443 for an https
// scheme and build the Host header, the plain rules do neither.
const TUrlRules FormUrlRules{256, true, true};
const TUrlRules PlainUrlRules{256, false, false};

// Fields in order: request buffer size, CONNECT no-cache line, line receive, CR LF after a POST
// body, pump. The first entry allows a 2048-byte request and adds no CR LF after a POST body; the
// last sends Cache-Control, uses the line receive and holds the pump hook off.
const TFormClient KorvuFormClient{2048, "Pragma: no-cache", false, false, true};
const TFormClient LambreFormClient{1024, "Pragma: no-cache", false, true, true};
const TFormClient PahloFormClient{1024, "Cache-Control: no-cache", true, true, false};

// The two differ only in whether a POST carries Connection: Keep-Alive.
const TPlainClient PlainClient{false};
const TPlainClient HulvastPlainClient{true};

namespace {

// Every receive asks the socket for at most this many bytes at a time; a shorter read is taken as
// a sign that the peer has paused or finished.
constexpr int kReadChunk = 128;
// A plain request of this size or more is refused, so its text is at most 1023 bytes.
constexpr int kPlainRequestBuffer = 1024;
constexpr int kLinePauseMs = 100;

// The text as a decimal integer; Default when it is not one.
int DecimalOr(std::string_view s, int Default) {
  if (s.empty()) return Default;
  // The number builds up in a long long, so the INT_MAX test after each digit catches an overflow
  // before the int cast; a sign, a blank or an empty text gives Default.
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return Default;
    v = v * 10 + (c - '0');
    if (v > INT_MAX) return Default;
  }
  return static_cast<int>(v);
}

// The Content-Length of a received header: the at most 10 characters after the exact header
// name, up to their CR LF; 0 when there is none.
int ContentLengthOf(const char *Text) {
  static constexpr char kTag[] = "\r\nContent-Length: ";
  const char *cl = std::strstr(Text, kTag);
  if (!cl) return 0;
  // Only 10 characters are examined and the CR LF must lie among them, so the value has at most 8
  // digits: "Content-Length: 1234" followed by CR LF gives 1234, a 9-digit value gives 0. The
  // header name must match exactly, case included.
  std::string_view after(cl + sizeof kTag - 1, strnlen(cl + sizeof kTag - 1, 10));
  size_t crlf = after.find("\r\n");
  if (crlf == std::string_view::npos) return 0;
  // A value that is not plain digits gives 0, the same as a missing header.
  return DecimalOr(after.substr(0, crlf), 0);
}

template <typename R>
void ParseUrlInto(R &Req, const char *Url, std::string &Marker, const TUrlRules &Rules) {
  Marker.clear();
  // A URL longer than 2047 characters is cut to that length, and a null URL parses as an empty
  // one.
  std::string url(Url ? Url : "", Url ? strnlen(Url, 2047) : 0);

  // Everything after the first "@@" is the marker, of which 20 characters are kept. It is cut off
  // before the rest is parsed, so its "@" signs never reach the search for user information.
  size_t p = url.find("@@");
  if (p != std::string::npos) {
    SetField(Req.Marker, std::string_view(url).substr(p + 2, 20));
    Marker = FieldText(Req.Marker);
    url.resize(p);
  } else {
    SetField(Req.Marker, "");
  }

  p = url.find('?');
  if (p != std::string::npos) {
    // The query keeps at most Rules.QueryMax characters, while url keeps the "?" itself, which
    // then ends the Path: "h/x?a=b" gives Path "/x?" and Query "a=b", and a GET joins them back
    // into "/x?a=b".
    SetField(Req.Query, std::string_view(url).substr(p + 1, static_cast<size_t>(Rules.QueryMax)));
    url.resize(p + 1);
  } else {
    SetField(Req.Query, "");
  }

  std::string_view rest(url);
  p = rest.find("//");
  if (p != std::string_view::npos) {
    // The scheme is the text before "//", colon included (e.g. "https:"), cut to 10 characters;
    // without "//" the whole text is host and path.
    SetField(Req.Scheme, rest.substr(0, p).substr(0, 10));
    rest.remove_prefix(p + 2);
  } else {
    SetField(Req.Scheme, "");
  }

  // User information ends at the "@" after which the host holds no "@" any more, so that user
  // names and passwords may contain one.
  SetField(Req.Authorization, "");
  size_t at = rest.find('@');
  while (at != std::string_view::npos) {
    size_t slash = rest.find('/', at + 1);
    std::string_view hostPart =
        rest.substr(at + 1, slash == std::string_view::npos ? std::string_view::npos : slash - at - 1);
    size_t next = rest.find('@', at + 1);
    // Example: with "u:p@x@host/a", the first "@" is followed by "x@host", which holds another
    // "@", so the search moves on. After the second "@" the host part "host" holds none, so the
    // user information is "u:p@x".
    if (hostPart.find('@') == std::string_view::npos || next == std::string_view::npos) break;
    at = next;
  }
  if (at != std::string_view::npos) {
    // The user information goes out as a Basic Authorization value: the base64 form of the text
    // before the chosen "@".
    std::string auth = "Basic " + Base64Encode(rest.substr(0, at));
    SetField(Req.Authorization, auth);
    rest.remove_prefix(at + 1);
  }

  p = rest.find('/');
  if (p != std::string_view::npos) {
    // The path starts at the first "/" after the host and keeps up to 256 characters.
    SetField(Req.Path, rest.substr(p, 256));
    rest = rest.substr(0, p);
  } else {
    SetField(Req.Path, "");
  }

  // Any scheme text containing "https" counts as https here.
  const bool https = std::string_view(FieldText(Req.Scheme)).find("https") != std::string_view::npos;
  p = rest.find(':');
  if (p != std::string_view::npos) {
    // A port that is not plain digits, including an empty one as in "host:", becomes 80.
    Req.Port = DecimalOr(rest.substr(p + 1), 80);
    rest = rest.substr(0, p);
  } else {
    // Without an explicit port, only rules with HttpsPort give 443 for https; the plain rules give
    // 80 even then.
    Req.Port = Rules.HttpsPort && https ? 443 : 80;
  }

  SetField(Req.Host, rest.substr(0, 128));
  if (Rules.SetHostHeader) {
    std::string hostHeader(FieldText(Req.Host));
    if (Req.Port != 80 && !https) hostHeader += ":" + std::to_string(Req.Port);
    SetField(Req.HostHeader, hostHeader);
  }
}

template <typename R>
int FormRequestImpl(R &Req, const char *Extra, char *Buf, int BufSize, const TFormClient &Client) {
  // Buf is cleared first, so every early return leaves it holding an empty text; room keeps the
  // last byte free for the NUL that the receive loops write.
  if (!Buf || BufSize <= 0) return WSAEFAULT;
  std::memset(Buf, 0, static_cast<size_t>(BufSize));
  const int room = BufSize - 1;
  if (!Extra) Extra = "";
  TerminateFields(Req);
  // The guard is active only for clients without Pump, and it restores the hook on every return.
  TPumpGuard pump(Client.Pump);

  const bool viaProxy = Req.UseProxy != 0;
  // TLS is chosen by the scheme test or by port 443 alone, so a request to port 443 goes over TLS
  // whatever its scheme.
  const bool tls = IsHttpsScheme(FieldText(Req.Scheme)) || Req.Port == 443;
  std::string connect;
  // Through a proxy, TLS travels in a CONNECT tunnel; a missing scheme is set to "http:" before
  // the CONNECT text is built.
  if (viaProxy && tls) {
    if (!Req.Scheme[0]) SetField(Req.Scheme, "http:");
    connect = ConnectRequestText(Req, Client.ConnectNoCache);
  }
  SpaceToPlus(Req.Path);
  SpaceToPlus(Req.UserAgent);
  // Only a plain proxy gets the absolute form with ProxyPrefix; inside a tunnel the request goes
  // to the host itself in path-only form.
  const bool absolute = viaProxy && !tls;
  if (absolute && !Req.Scheme[0]) SetField(Req.Scheme, "http:");
  const std::string prefix = absolute ? ProxyPrefix(Req) : std::string();
  const std::string path(FieldText(Req.Path)), query(FieldText(Req.Query));
  const THeaderLines lines = HeaderLinesOf(Req);
  std::string request;
  if (!Req.IsPost) {
    request = "GET " + prefix + path + query + " HTTP/1.0\r\n" + Extra + kAcceptLines + lines.Auth +
              lines.Host + lines.Agent + "\r\n";
  } else {
    // A GET carries the query in its request line, while a POST sends it as the body. The POST's
    // Content-Length counts the query alone, so the optional CR LF after it is not counted.
    request = "POST " + prefix + path + " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
              kAcceptLines + lines.Host + lines.Agent + lines.Auth + Extra +
              "Content-Length: " + std::to_string(query.size()) + "\r\n\r\n" + query +
              (Client.PostBodyCrLf ? "\r\n" : "");
  }
  // A request that does not fit the family's request buffer is refused, not cut.
  if (request.size() >= static_cast<size_t>(Client.RequestBufferSize) ||
      connect.size() >= static_cast<size_t>(Client.RequestBufferSize))
    return WSAEMSGSIZE;

  int sock = INVALID_SOCKET;
  // The socket goes to the proxy when one is used and to the host otherwise, within the plug-in's
  // time-out; a failed connect returns at once.
  int result = ConnectTo(viaProxy ? Req.ProxyHost : Req.Host, viaProxy ? Req.ProxyPort : Req.Port,
                         PluginTimeoutMs(), sock);
  if (result != 0) return result;

  const TReceiveForm form = Client.LineReceive ? TReceiveForm::Line : TReceiveForm::Form;
  bool refused = false;
  if (!connect.empty()) {
    if (WsSend(sock, connect.data(), static_cast<int>(connect.size())) == SOCKET_ERROR) {
      result = WSAGetLastError();
    } else {
      // The proxy's answer is read into Buf: in line form for line-receive clients, by raw reads
      // for the others.
      if (Client.LineReceive)
        ReceiveData(sock, nullptr, Buf, room, form);
      else
        ReceiveRaw(sock, nullptr, Buf, room);
      // The proxy's refusal is the answer the caller classifies.
      refused = !std::strstr(Buf, " 200 ");
    }
  }

  ssl_st *ssl = nullptr;
  // Nothing more is sent after a failed CONNECT send or a refusal. A refusal keeps result 0 with
  // the proxy's answer in Buf.
  if (result == 0 && !refused) {
    // Buf is cleared again so that the CONNECT answer cannot mix with the reply.
    std::memset(Buf, 0, static_cast<size_t>(BufSize));
    if (!tls) {
      // The receive's count is not checked: result stays 0 and Buf holds whatever arrived.
      if (WsSend(sock, request.data(), static_cast<int>(request.size())) == SOCKET_ERROR)
        result = WSAGetLastError();
      else
        ReceiveData(sock, nullptr, Buf, room, form);
    } else {
      // A TlsOpen result of -1 leaves the PllOpenSslRequired text in Buf as the reply and -1 as
      // the result; any other failure code is returned as it is.
      result = TlsOpen(sock, Req.Host, ssl);
      if (result == -1) {
        PutReply(Buf, BufSize, PllOpenSslRequired);
      } else if (result == 0) {
        result = TlsWrite(sock, ssl, request.data(), static_cast<int>(request.size()));
        if (result == 0) ReceiveData(sock, ssl, Buf, room, form);
      }
    }
  }
  // Both closes run on every path past the connect; ssl is still null when TLS was never opened.
  TlsClose(ssl);
  Disconnect(sock);
  std::fill(request.begin(), request.end(), '\0');  // it may have carried credentials
  return result;
}

// The plain client's request text; empty when it does not fit its buffer.
std::string PlainRequestText(HTTP_REQUEST &Req, const char *Extra, const TPlainClient &Client) {
  // TerminateFields, the scheme default and SpaceToPlus all change Req itself, which is why
  // SendHttpRequest makes its size check on a copy.
  TerminateFields(Req);
  if (!Extra) Extra = "";
  const bool viaProxy = Req.UseProxy != 0;
  if (viaProxy && !Req.Scheme[0]) SetField(Req.Scheme, "http:");
  SpaceToPlus(Req.Path);
  SpaceToPlus(Req.UserAgent);
  std::string prefix;
  // Unlike the form client, a direct request that has a scheme also uses the absolute form,
  // scheme//host followed by the path.
  if (viaProxy)
    prefix = ProxyPrefix(Req);
  else if (Req.Scheme[0])
    prefix = std::string(FieldText(Req.Scheme)) + "//" + std::string(FieldText(Req.Host));
  const std::string path(FieldText(Req.Path)), query(FieldText(Req.Query));
  const THeaderLines lines = HeaderLinesOf(Req);
  std::string request;
  if (!Req.IsPost) {
    request = "GET " + prefix + path + query + " HTTP/1.0\r\n" + Extra + kPlainAcceptLines + lines.Auth +
              lines.Host + lines.Agent + "\r\n";
  } else {
    // Here the Content-Length counts the query plus the CR LF sent after it: a query of "a=b"
    // gives 5.
    request = "POST " + prefix + path + " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
              kPlainAcceptLines + lines.Host + lines.Agent +
              (Client.KeepAlive ? "Connection: Keep-Alive\r\n" : "") + lines.Auth + Extra +
              "Content-Length: " + std::to_string(query.size() + 2) + "\r\n\r\n" + query + "\r\n";
  }
  if (request.size() >= static_cast<size_t>(kPlainRequestBuffer)) return std::string();
  return request;
}

}  // namespace

// Zeroing the whole record first makes every byte past each copied text zero.
void WidenRequest(WideHttpRequest &Wide, const HTTP_REQUEST &Req) {
  std::memset(&Wide, 0, sizeof Wide);
  SetField(Wide.ProxyHost, FieldText(Req.ProxyHost));
  Wide.ProxyPort = Req.ProxyPort;
  SetField(Wide.Host, FieldText(Req.Host));
  Wide.UseProxy = Req.UseProxy;
  SetField(Wide.Path, FieldText(Req.Path));
  SetField(Wide.Query, FieldText(Req.Query));
  Wide.Port = Req.Port;
  Wide.IsPost = Req.IsPost;
  SetField(Wide.Scheme, FieldText(Req.Scheme));
  SetField(Wide.Authorization, FieldText(Req.Authorization));
  SetField(Wide.UserAgent, FieldText(Req.UserAgent));
  SetField(Wide.HostHeader, FieldText(Req.HostHeader));
  SetField(Wide.Marker, FieldText(Req.Marker));
}

void ParseUrl(HTTP_REQUEST &Req, const char *Url, std::string &Marker, const TUrlRules &Rules) {
  ParseUrlInto(Req, Url, Marker, Rules);
}

void ParseUrl(WideHttpRequest &Req, const char *Url, std::string &Marker) {
  TUrlRules rules = FormUrlRules;
  // The wide record allows a query of sizeof Query - 1, that is 1024 characters, in place of the
  // form rules' 256.
  rules.QueryMax = sizeof Req.Query - 1;
  ParseUrlInto(Req, Url, Marker, rules);
}

int SendHttpRequest(HTTP_REQUEST &Req, const char *Extra, char *Buf, int BufSize, const TFormClient &Client) {
  return FormRequestImpl(Req, Extra, Buf, BufSize, Client);
}

int SendHttpRequest(WideHttpRequest &Req, const char *Extra, char *Buf, int BufSize,
                    const TFormClient &Client) {
  return FormRequestImpl(Req, Extra, Buf, BufSize, Client);
}

int SendHttpRequest(HTTP_REQUEST &Req, const char *Extra, char *Buf, int BufSize,
                    const TPlainClient &Client) {
  if (!Buf || BufSize <= 0) return WSAEFAULT;
  std::memset(Buf, 0, static_cast<size_t>(BufSize));
  // An overlong request is refused before anything is connected.
  HTTP_REQUEST probe = Req;
  // The probe works on a copy, so Req is changed only once, by PlainExchange, which builds the
  // text again.
  if (PlainRequestText(probe, Extra, Client).empty()) return WSAEMSGSIZE;
  int sock = INVALID_SOCKET;
  int result = PlainConnect(Req, sock);
  if (result != 0) return result;
  // The socket is closed whatever the exchange returned.
  result = PlainExchange(sock, Req, Extra, Buf, BufSize, Client);
  PlainClose(sock);
  return result;
}

// The record is copied so that TerminateFields can end the texts of a const record; the pump hook
// stays off during the connect.
int PlainConnect(const HTTP_REQUEST &Req, int &Sock) {
  TPumpGuard pump(false);
  HTTP_REQUEST r = Req;
  TerminateFields(r);
  const bool viaProxy = r.UseProxy != 0;
  return ConnectTo(viaProxy ? r.ProxyHost : r.Host, viaProxy ? r.ProxyPort : r.Port, PluginTimeoutMs(), Sock);
}

int PlainExchange(int Sock, HTTP_REQUEST &Req, const char *Extra, char *Buf, int BufSize,
                  const TPlainClient &Client) {
  // Buf is cleared before the size check, so an overlong request also leaves it empty.
  if (!Buf || BufSize <= 0) return WSAEFAULT;
  std::memset(Buf, 0, static_cast<size_t>(BufSize));
  TPumpGuard pump(false);
  std::string request = PlainRequestText(Req, Extra, Client);
  if (request.empty()) return WSAEMSGSIZE;
  int result = 0;
  // A receive result of -1 means the first read failed. Its error comes from WSAGetLastError,
  // which ReceiveData cleared when it started.
  if (WsSend(Sock, request.data(), static_cast<int>(request.size())) == SOCKET_ERROR)
    result = WSAGetLastError();
  else if (ReceiveData(Sock, nullptr, Buf, BufSize - 1, TReceiveForm::Plain) < 0)
    result = WSAGetLastError();
  std::fill(request.begin(), request.end(), '\0');
  return result;
}

void PlainClose(int Sock) { Disconnect(Sock); }

int ReceiveData(int Sock, ssl_st *Tls, char *Buf, int Room, TReceiveForm Form) {
  // Without a buffer nothing is read; a negative Room counts as zero, and Buf[0] still gets its
  // NUL.
  if (!Buf) return 0;
  if (Room < 0) Room = 0;
  // One deadline from ExchangeLimitMs covers the whole receive, for as long as the scope lives.
  WsExchangeScope deadline(ExchangeLimitMs(Sock));
  // Only the form receive lets the pump hook run while it waits.
  TPumpGuard pump(Form == TReceiveForm::Form);
  WSASetLastError(0);
  int count = 0;
  char *pos = Buf;
  *pos = 0;
  int contentLength = 0;
  bool headerEndSeen = false, isHttp = false, isHtml = false, httpBefore = false;
  char *readStart = Buf;
  // Line replies are checked for HTTP, a length and a page start only while the total is above 4
  // and at most 500 bytes; form replies are checked up to 2048.
  const int checkLimit = Form == TReceiveForm::Line ? 500 : 2048;
  for (;;) {
    int want = Room < kReadChunk ? Room : kReadChunk;
    if (want <= 0) break;
    int n = ReceiveChunk(Sock, Tls, pos, want);
    // Only the plain receive reports a failed first read, as -1; every other failure or close ends
    // the loop with what was read.
    if (n < 0 && Form == TReceiveForm::Plain && count == 0) return -1;
    if (n <= 0) break;
    pos += n;
    count += n;
    Room -= n;
    // The loop also stops once the room left is no larger than the last read: with Room 300 and
    // full reads, 128 and 128 leave 44, so it ends at 256 bytes.
    if (n >= Room) break;
    *pos = 0;
    if (Form == TReceiveForm::Plain) {
      // The length is looked for from the read after the one that showed "HTTP".
      if (httpBefore && contentLength == 0 && !headerEndSeen) contentLength = ContentLengthOf(Buf);
      if (count > 4) isHttp = std::strncmp(Buf, "HTTP", 4) == 0;
      // A reply that is not HTTP ends at its first short read. An HTTP reply goes on until its
      // length is met, the room runs out or the peer stops.
      if (!isHttp && n < kReadChunk) break;
      httpBefore = isHttp;
    } else if (contentLength == 0 && !isHtml && !headerEndSeen) {
      // The form and line receives look for a length or a page only until one is found or the
      // header end is seen, and only inside their check window.
      const bool checks = count > 4 && count <= checkLimit;
      if (checks) {
        if (std::strncmp(Buf, "HTTP", 4) == 0) isHttp = true;
        if (isHttp) contentLength = ContentLengthOf(Buf);
        // The form receive looks for a page only in HTTP replies without a length.
        if (contentLength == 0 && (Form == TReceiveForm::Line || isHttp)) isHtml = HasHtmlStart(readStart);
      }
      // A short read with neither a length nor a page ends the line receive, and also the form
      // receive outside its window. Inside the window, a form reply keeps reading only while its
      // status is 200.
      if (contentLength == 0 && !isHtml && n < kReadChunk) {
        if (Form == TReceiveForm::Line || !checks) break;
        if (GetHttpStatus(Buf) != 200) break;
      }
    }
    // Once the length is known, the header end is searched over the whole buffer and the body
    // bytes already past it are subtracted: a length of 300 with 50 body bytes in gives 250 still
    // awaited.
    if (contentLength > 0 && !headerEndSeen) {
      if (const char *end = std::strstr(Buf, "\r\n\r\n")) {
        headerEndSeen = true;
        contentLength -= static_cast<int>(pos - (end + 4));
      }
    } else if (headerEndSeen) {
      // Each later read counts against the remaining length, and the loop ends when that reaches
      // zero or below.
      contentLength -= n;
      if (contentLength <= 0) break;
    } else if (isHtml && HasHtmlEnd(readStart)) {
      // A page without a length ends when HasHtmlEnd finds its end in the latest read.
      break;
    }
    // readStart marks where the next read lands, so the page tests see only the newest bytes.
    readStart = pos;
  }
  *pos = 0;
  return count;
}

// This loop reads the CONNECT answer for clients without the line receive. It opens no deadline
// scope or pump guard of its own and never looks at the content.
int ReceiveRaw(int Sock, ssl_st *Tls, char *Buf, int Room) {
  if (!Buf) return 0;
  int count = 0;
  char *pos = Buf;
  while (Room > 0) {
    int want = Room < kReadChunk ? Room : kReadChunk;
    int n = ReceiveChunk(Sock, Tls, pos, want);
    if (n <= 0) break;
    pos += n;
    count += n;
    Room -= n;
    if (n < kReadChunk) break;
  }
  *pos = 0;
  return count;
}

void PutReply(char *Reply, int32_t ReplySize, std::string_view Text) {
  if (!Reply || ReplySize <= 0) return;
  // The text is cut to ReplySize - 1 bytes: with ReplySize 8, "offline" fits whole and "Page
  // Error" becomes "Page Er".
  size_t n =
      Text.size() < static_cast<size_t>(ReplySize - 1) ? Text.size() : static_cast<size_t>(ReplySize - 1);
  std::memcpy(Reply, Text.data(), n);
  Reply[n] = 0;
}

void PauseMs(int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

// With Pump true, Active stays false and the destructor restores nothing; otherwise the current
// hook is saved and cleared. Nested guards restore in reverse: an inner guard saves the cleared
// hook and puts it back, and the outer one restores the program's hook.
TPumpGuard::TPumpGuard(bool Pump) {
  if (Pump) return;
  Saved = GetPumpHook();
  Active = true;
  SetPumpHook(nullptr);
}

TPumpGuard::~TPumpGuard() {
  if (Active) SetPumpHook(Saved);
}

// Reply is cleared in full, and the last bytes of Host and Query are set to NUL, so the host text
// handed to ConnectTo ends inside its array.
TLineSession::TLineSession(HTTP_REQUEST &Request, char *Reply, int32_t ReplySize)
    : Req(Request), Sock(INVALID_SOCKET) {
  std::memset(Reply, 0, static_cast<size_t>(ReplySize));
  Request.Host[sizeof Request.Host - 1] = 0;
  Request.Query[sizeof Request.Query - 1] = 0;
}

// The socket is closed even when Connect never ran and Sock is still INVALID_SOCKET. NoPump, the
// first member, is destroyed last, so the hook comes back only after the close.
TLineSession::~TLineSession() { Disconnect(Sock); }

int32_t TLineSession::Connect() { return ConnectTo(Req.Host, Req.Port, PluginTimeoutMs(), Sock); }

void TLineSession::Send(std::string_view Line) { WsSend(Sock, Line.data(), static_cast<int>(Line.size())); }

void TLineSession::Receive(char *Into, int Room) {
  // The session waits 100 ms, then reads in line form, which stops at the first short read that
  // shows no length and no page.
  PauseMs(kLinePauseMs);
  ReceiveData(Sock, nullptr, Into, Room, TReceiveForm::Line);
}
