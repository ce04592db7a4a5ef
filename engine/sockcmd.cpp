// The HTTP/1.0 client: request record, URL parsing, one request per connection (direct,
// through a proxy, or TLS through a CONNECT tunnel), the receive loop shared with the MACRO
// conversations and the mail, and OpenSSL bound at run time.
#include "engine/sockcmd.h"

#include <dlfcn.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/httptext.h"
#include "engine/misc.h"
#include "engine/wincmd.h"
#include "platform/winsock.h"

namespace {

// OpenSSL 3, bound by name at the first TLS request of each request.
struct OpenSslApi {
  // Handle of libssl; LoadOpenSSL also reads it as the mark that the whole table is bound, and it
  // is null whenever the table is empty.
  void *ssl = nullptr;
  void *crypto = nullptr;
  int (*init_ssl)(uint64_t, const OPENSSL_INIT_SETTINGS *) = nullptr;
  const SSL_METHOD *(*client_method)() = nullptr;
  SSL_CTX *(*ctx_new)(const SSL_METHOD *) = nullptr;
  void (*ctx_free)(SSL_CTX *) = nullptr;
  void (*ctx_set_verify)(SSL_CTX *, int, SSL_verify_cb) = nullptr;
  int (*ctx_set_default_verify_paths)(SSL_CTX *) = nullptr;
  uint64_t (*ctx_set_options)(SSL_CTX *, uint64_t) = nullptr;
  SSL *(*ssl_new)(SSL_CTX *) = nullptr;
  void (*ssl_free)(SSL *) = nullptr;
  int (*set_fd)(SSL *, int) = nullptr;
  long (*ctrl)(SSL *, int, long, void *) = nullptr;
  int (*set1_host)(SSL *, const char *) = nullptr;
  X509_VERIFY_PARAM *(*get0_param)(SSL *) = nullptr;
  int (*connect)(SSL *) = nullptr;
  int (*get_error)(const SSL *, int) = nullptr;
  int (*write)(SSL *, const void *, int) = nullptr;
  int (*read)(SSL *, void *, int) = nullptr;
  int (*pending)(const SSL *) = nullptr;
  int (*shutdown)(SSL *) = nullptr;
  long (*get_verify_result)(const SSL *) = nullptr;
  X509 *(*get1_peer_certificate)(const SSL *) = nullptr;
  void (*x509_free)(X509 *) = nullptr;
  int (*param_set1_ip_asc)(X509_VERIFY_PARAM *, const char *) = nullptr;
  void (*err_clear_error)() = nullptr;
};
// One table for the whole process. TlsClose unloads it after each session, so a later TLS request
// loads and binds the libraries again.
OpenSslApi g_ssl;

// An unset or empty variable gives the fallback name.
const char *LibraryName(const char *variable, const char *fallback) {
  const char *v = std::getenv(variable);
  return v && *v ? v : fallback;
}

constexpr const char kOpenSslMissing[] = "OpenSSL library is required.";
// ReceiveData reads at most this many bytes per call. For a reply that is neither HTTP nor HTML, a
// shorter read ends the reception.
constexpr int kReadChunk = 128;
// The request text before its closing CR LF may hold this much of the 5130-byte work buffer.
constexpr size_t kRequestLimit = 5118;

// Decimal integer with optional leading blanks and sign; `def` when the text is not one.
int DecimalOr(std::string_view s, int def) {
  // Only spaces are skipped, and nothing may follow the digits: " -42" gives -42, while "42 " or
  // "4x" give def.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return def;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return def;
    v = v * 10 + (s[i] - '0');
    // The check runs after each digit, so a magnitude above INT_MAX gives def; this holds for
    // "-2147483648" as well.
    if (v > INT_MAX) return def;
  }
  return static_cast<int>(neg ? -v : v);
}

// Port 0 passes.
bool PortInRange(int port) { return port >= 0 && port <= 65535; }

// Bounded writer over the work buffer.
class Composer {
 public:
  // The buffer must hold cap + 1 bytes, because the NUL sits at most at buf_[cap].
  Composer(char *buf, size_t cap) : buf_(buf), cap_(cap) { buf_[0] = 0; }
  void Add(std::string_view s) {
    // Text beyond the capacity is dropped without notice. With cap 10 and len 8, adding "abcd"
    // keeps "ab" and puts the NUL at offset 10.
    size_t n = s.size() <= cap_ - len_ ? s.size() : cap_ - len_;
    std::memcpy(buf_ + len_, s.data(), n);
    len_ += n;
    buf_[len_] = 0;
  }
  void AddInt(long long v) { Add(std::to_string(v)); }
  size_t size() const { return len_; }
  const char *data() const { return buf_; }

 private:
  char *buf_;
  size_t cap_;  // text bytes; one more byte holds the NUL
  size_t len_ = 0;
};

// One TLS call on the non-blocking socket, waiting while OpenSSL asks for it.
// 0 on success, else the SSL_get_error code or 10060 when a wait timed out.
template <typename Op>
int TlsCall(SSL *ssl, int sock, Op op, int &ret) {
  for (;;) {
    // SSL_get_error consults the thread's error queue, so old entries are cleared before each
    // attempt.
    g_ssl.err_clear_error();
    ret = op();
    if (ret > 0) return 0;
    int e = g_ssl.get_error(ssl, ret);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return e;
    bool write = e == SSL_ERROR_WANT_WRITE;
    // The wait uses the send time-out when OpenSSL wants to write and the receive time-out when it
    // wants to read. The same call is then retried.
    int w = WsWait(sock, write, write ? WsSendTimeout(sock) : WsRecvTimeout(sock));
    if (w == 0) return WSAETIMEDOUT;
    if (w < 0) return WSAGetLastError();
  }
}

// A receive that timed out before a byte arrived fails the request; any other failed receive
// leaves what arrived (possibly nothing) and the request stands.
int ReceiveResult(int got) { return got == 0 && WSAGetLastError() == WSAETIMEDOUT ? WSAETIMEDOUT : 0; }

// The text is cut to bufSize - 1 bytes, and a NUL is always written unless bufSize is not
// positive.
void CopyToBuf(char *buf, int bufSize, std::string_view text) {
  if (bufSize <= 0) return;
  size_t n = text.size() < static_cast<size_t>(bufSize - 1) ? text.size() : static_cast<size_t>(bufSize - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = 0;
}

// Prepares the connection for verification of Host: SNI and the name check, or the
// address check for a dotted host. false when it cannot be checked.
bool ArmVerification(SSL *ssl, const char *host) {
  // An empty host cannot be checked, so the session is refused.
  if (!*host) return false;
  uint32_t dotted = WsInetAddr(host);
  // A dotted address gets an address check only. SNI and the name check are armed just for names.
  if (dotted != INADDR_NONE_NET) return g_ssl.param_set1_ip_asc(g_ssl.get0_param(ssl), host) == 1;
  if (g_ssl.ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char *>(host)) != 1)
    return false;
  return g_ssl.set1_host(ssl, host) == 1;
}

}  // namespace

// For example, a receive time-out of 30000 ms gives 60000 ms.
long long ExchangeLimitMs(int Sock) {
  constexpr long long kExchangeTimeouts = 2;
  return kExchangeTimeouts * WsRecvTimeout(Sock);
}

void InitHttpRequest(HTTP_REQUEST &Req) {
  std::memset(&Req, 0, sizeof Req);
  // Both ports start at 80; ParseUrl later sets Port from the URL.
  Req.ProxyPort = 80;
  Req.Port = 80;
  SetField(Req.UserAgent, "Velk/1.62");
}

void SetProxy(HTTP_REQUEST &Req, uint8_t UseProxy, const char *ProxyHost, int ProxyPort) {
  // A null ProxyHost clears the field.
  SetField(Req.ProxyHost, ProxyHost ? std::string_view(ProxyHost) : std::string_view());
  Req.ProxyPort = ProxyPort;
  Req.UseProxy = UseProxy;
}

int FindFirstOf(const char *Text, int Len, const char *Pattern) {
  if (!Text || !Pattern || !*Pattern || Len <= 0) return -1;
  int plen = static_cast<int>(std::strlen(Pattern));
  for (int i = 0; i + plen <= Len; ++i)
    if (std::memcmp(Text + i, Pattern, static_cast<size_t>(plen)) == 0) return i;
  return -1;
}

int FindLastOf(const char *Text, int From, const char *Pattern) {
  if (!Text || !Pattern || !*Pattern || From < 0) return -1;
  size_t plen = std::strlen(Pattern);
  for (int i = From; i >= 0; --i)
    if (std::strncmp(Text + i, Pattern, plen) == 0) return i;
  return -1;
}

void ParseUrl(HTTP_REQUEST &Req, const char *Url, std::string &Marker) {
  Marker.clear();
  if (!Url || !*Url) return;
  // At most 512 bytes of Url are read, even when its NUL lies further on.
  std::string rest(Url, strnlen(Url, 512));

  auto first = [&](const char *pat) { return FindFirstOf(rest.c_str(), static_cast<int>(rest.size()), pat); };

  int p = first("://");
  if (p >= 0) {
    // The scheme keeps its colon and at most 10 characters, e.g. "https:".
    std::string scheme = rest.substr(0, static_cast<size_t>(p)) + ":";
    SetField(Req.Scheme, std::string_view(scheme).substr(0, 10));
    rest.erase(0, static_cast<size_t>(p) + 3);
  } else {
    SetField(Req.Scheme, "");
  }

  // The marker is cut off before the user information is searched, so an "@" inside it cannot pass
  // for the user's "@". It is at most 20 characters.
  p = first("@@");
  if (p >= 0) {
    std::string_view mark = std::string_view(rest).substr(static_cast<size_t>(p) + 2);
    SetField(Req.Marker, mark.substr(0, 20));
    Marker = FieldText(Req.Marker);
    rest.resize(static_cast<size_t>(p));
  }

  // User information: user:password@ before the last "@" (ahead of the query).
  SetField(Req.Authorization, "");
  {
    // Trace for "user:pw@host:8443/path?q=1" (marker already removed): the "?" is found at 22 and
    // the last "@" before it at 7. The first ":" before that is at 4. The text "user:pw" then
    // becomes the Basic credential, and rest becomes "host:8443/path?q=1".
    int end = static_cast<int>(rest.size());
    int q = FindLastOf(rest.c_str(), end - 1, "?");
    int a = FindLastOf(rest.c_str(), (q >= 0 ? q : end) - 1, "@");
    int c = a > 0 ? FindFirstOf(rest.c_str(), a, ":") : -1;
    if (a >= 0 && c >= 0) {
      // When the colon opens "//", the user part begins after that "://" rather than at 0.
      int from = rest.compare(static_cast<size_t>(c) + 1, 2, "//") == 0 ? c + 3 : 0;
      if (from <= a) {
        std::string user = rest.substr(static_cast<size_t>(from), static_cast<size_t>(a - from));
        // Text before an "@" without a colon is left in place as part of the host.
        if (user.find(':') != std::string::npos) {
          SetField(Req.Authorization, BasicCredential(user));
          rest.erase(0, static_cast<size_t>(a) + 1);
        }
      }
    }
  }

  p = first("?");
  if (p >= 0) {
    SetField(Req.Query, std::string_view(rest).substr(static_cast<size_t>(p) + 1, 256));
    // The "?" stays in rest, so Path ends with it. The request later rebuilds "/path?" + "q=1".
    // The query keeps at most 256 characters.
    rest.resize(static_cast<size_t>(p) + 1);
  } else {
    SetField(Req.Query, "");
  }

  p = first("/");
  if (p >= 0) {
    // The path runs from the first "/" and keeps at most 256 characters.
    SetField(Req.Path, std::string_view(rest).substr(static_cast<size_t>(p), 256));
    rest.resize(static_cast<size_t>(p));
  } else {
    SetField(Req.Path, "");
  }

  p = first(":");
  if (p >= 0) {
    // A port that is not a decimal number gives 80, even for an https scheme.
    Req.Port = DecimalOr(std::string_view(rest).substr(static_cast<size_t>(p) + 1), 80);
    rest.resize(static_cast<size_t>(p));
  } else {
    // With no explicit port, any scheme containing "https" gives 443, and every other scheme,
    // including none, gives 80.
    Req.Port = std::string_view(FieldText(Req.Scheme)).find("https") != std::string_view::npos ? 443 : 80;
  }

  // The host keeps at most 128 characters. The Host header starts as a copy of it.
  SetField(Req.Host, std::string_view(rest).substr(0, 128));
  SetField(Req.HostHeader, FieldText(Req.Host));
}

int ResolveHost(const char *Name, uint32_t &Addr) { return WsResolve(Name, Addr); }

int TargetAddress(const char *Target, uint32_t &Addr) {
  Addr = 0;
  if (IsAlpha(static_cast<unsigned char>(Target[0]))) return ResolveHost(Target, Addr);
  Addr = WsInetAddr(Target);
  return Addr == INADDR_NONE_NET ? WSAEINVAL : 0;
}

int ConnectTo(const char *Target, int Port, int TimeoutMs, int &Sock) {
  Sock = INVALID_SOCKET;
  if (!Target) Target = "";
  // Each WSAStartup is balanced by a WSACleanup: on failure through fail, and on success later
  // through Disconnect.
  WSAStartup();
  int sock = WsSocket();
  if (sock == INVALID_SOCKET) {
    int err = WSAGetLastError();
    WSACleanup();
    // A zero error code becomes WSASYSCALLFAILURE, so a failure never reads as success.
    return err ? err : WSASYSCALLFAILURE;
  }
  auto fail = [&](int err) {
    WsClose(sock);
    WSACleanup();
    return err ? err : WSASYSCALLFAILURE;
  };
  if (WsBindAny(sock) != 0) return fail(WSAGetLastError());
  uint32_t addr = 0;
  if (int err = TargetAddress(Target, addr)) return fail(err);
  // The same time-out is set for both sending and receiving.
  if (TimeoutMs < 0) TimeoutMs = 0;
  if (WsSetTimeouts(sock, TimeoutMs, TimeoutMs) != 0) return fail(WSAGetLastError());
  if (WsConnect(sock, addr, Port) != 0) return fail(WSAGetLastError());
  Sock = sock;
  return 0;
}

void Disconnect(int Sock) {
  if (Sock == INVALID_SOCKET) return;
  WsClose(Sock);
  WSACleanup();
}

std::string GetHostNameAddress() {
  WSAStartup();
  std::string result;
  std::string name = WsGetHostName();
  if (name.size() > 79) name.resize(79);
  uint32_t addr = 0;
  if (!name.empty() && ResolveHost(name.c_str(), addr) == 0)
    result = IPToStr(reinterpret_cast<const uint8_t *>(&addr));
  WSACleanup();
  return result;
}

// Returns 1 when the pump hook reports true, else 0.
int BlockingHook() { return RunPumpHook() ? 1 : 0; }

bool LoadOpenSSL() {
  // If the table is already bound, the libraries are not opened a second time.
  if (g_ssl.ssl) return true;
  // Symbols are bound into a local table first, so g_ssl either receives a complete set or stays
  // empty. Any missing symbol closes both libraries.
  OpenSslApi api;
  bool ok = OpenOpenSslLibraries(api.ssl, api.crypto);
  if (ok) {
    void *s = api.ssl, *c = api.crypto;
    // The last three symbols come from libcrypto; all the others come from libssl.
    ok = BindSymbol(s, api.init_ssl, "OPENSSL_init_ssl") &&
         BindSymbol(s, api.client_method, "TLS_client_method") && BindSymbol(s, api.ctx_new, "SSL_CTX_new") &&
         BindSymbol(s, api.ctx_free, "SSL_CTX_free") &&
         BindSymbol(s, api.ctx_set_verify, "SSL_CTX_set_verify") &&
         BindSymbol(s, api.ctx_set_default_verify_paths, "SSL_CTX_set_default_verify_paths") &&
         BindSymbol(s, api.ctx_set_options, "SSL_CTX_set_options") && BindSymbol(s, api.ssl_new, "SSL_new") &&
         BindSymbol(s, api.ssl_free, "SSL_free") && BindSymbol(s, api.set_fd, "SSL_set_fd") &&
         BindSymbol(s, api.ctrl, "SSL_ctrl") && BindSymbol(s, api.set1_host, "SSL_set1_host") &&
         BindSymbol(s, api.get0_param, "SSL_get0_param") && BindSymbol(s, api.connect, "SSL_connect") &&
         BindSymbol(s, api.get_error, "SSL_get_error") && BindSymbol(s, api.write, "SSL_write") &&
         BindSymbol(s, api.read, "SSL_read") && BindSymbol(s, api.pending, "SSL_pending") &&
         BindSymbol(s, api.shutdown, "SSL_shutdown") &&
         BindSymbol(s, api.get_verify_result, "SSL_get_verify_result") &&
         BindSymbol(s, api.get1_peer_certificate, "SSL_get1_peer_certificate") &&
         BindSymbol(c, api.x509_free, "X509_free") &&
         BindSymbol(c, api.param_set1_ip_asc, "X509_VERIFY_PARAM_set1_ip_asc") &&
         BindSymbol(c, api.err_clear_error, "ERR_clear_error");
  }
  if (!ok) {
    CloseOpenSslLibraries(api.ssl, api.crypto);
    g_ssl = OpenSslApi{};
    return false;
  }
  g_ssl = api;
  return true;
}

void UnloadOpenSSL() {
  CloseOpenSslLibraries(g_ssl.ssl, g_ssl.crypto);
  g_ssl = OpenSslApi{};
}

bool OpenOpenSslLibraries(void *&Ssl, void *&Crypto) {
  // RTLD_NOW makes a library whose dependencies cannot be resolved fail at open time rather than
  // at first use.
  Ssl = dlopen(LibraryName("VELK_OPENSSL_SSL", "libssl.so.3"), RTLD_NOW | RTLD_LOCAL);
  Crypto = dlopen(LibraryName("VELK_OPENSSL_CRYPTO", "libcrypto.so.3"), RTLD_NOW | RTLD_LOCAL);
  if (Ssl && Crypto) return true;
  // If only one library opened, it is closed again, so the caller never holds just one handle.
  CloseOpenSslLibraries(Ssl, Crypto);
  Ssl = Crypto = nullptr;
  return false;
}

void CloseOpenSslLibraries(void *Ssl, void *Crypto) {
  if (Ssl) dlclose(Ssl);
  if (Crypto) dlclose(Crypto);
}

void *LibrarySymbol(void *Lib, const char *Name) { return dlsym(Lib, Name); }

int TlsOpen(int Sock, const char *Host, ssl_st *&Tls) {
  Tls = nullptr;
  if (!LoadOpenSSL()) return -1;
  int result = 0;
  g_ssl.init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  // The context lives only until the connection has taken its own reference, just below.
  SSL_CTX *ctx = g_ssl.ctx_new(g_ssl.client_method());
  SSL *ssl = nullptr;
  if (!ctx) {
    result = SSL_ERROR_SSL;
  } else {
    // With peer verification and no callback, a chain that does not verify against the default
    // trust paths fails the handshake.
    g_ssl.ctx_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // A server that closes without close_notify ends the reply like a plain close.
    g_ssl.ctx_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (g_ssl.ctx_set_default_verify_paths(ctx) != 1) result = SSL_ERROR_SSL;
  }
  if (result == 0) {
    ssl = g_ssl.ssl_new(ctx);
    if (!ssl || g_ssl.set_fd(ssl, Sock) != 1 || !ArmVerification(ssl, Host ? Host : ""))
      result = SSL_ERROR_SSL;
  }
  // The connection holds its own reference to the context.
  if (ctx) g_ssl.ctx_free(ctx);
  int ret = 0;
  if (result == 0) {
    // The deadline bounds the whole handshake, however many waits TlsCall makes.
    WsExchangeScope deadline(ExchangeLimitMs(Sock));
    result = TlsCall(
        ssl, Sock, [&] { return g_ssl.connect(ssl); }, ret);
  }
  if (result == 0) {
    X509 *peer = g_ssl.get1_peer_certificate(ssl);
    // The session is kept only when the server presented a certificate and the verification result
    // is X509_V_OK.
    if (!peer || g_ssl.get_verify_result(ssl) != X509_V_OK) result = SSL_ERROR_SSL;
    if (peer) g_ssl.x509_free(peer);
  }
  if (result != 0) {
    TlsClose(ssl);
    // TlsClose does nothing for a null session, so the libraries are released here instead.
    if (!ssl) UnloadOpenSSL();
    return result;
  }
  Tls = ssl;
  return 0;
}

int TlsWrite(int Sock, ssl_st *Tls, const char *Data, int Len) {
  // A null write pointer means OpenSSL is not loaded.
  if (!Tls || !g_ssl.write) return SSL_ERROR_SSL;
  int ret = 0;
  return TlsCall(
      Tls, Sock, [&] { return g_ssl.write(Tls, Data, Len); }, ret);
}

void TlsClose(ssl_st *Tls) {
  if (!Tls) return;
  if (g_ssl.ssl) {
    g_ssl.err_clear_error();
    // One shutdown call is made without waiting for the peer's answer. Its result is ignored and
    // the session is freed either way.
    g_ssl.shutdown(Tls);
    g_ssl.ssl_free(Tls);
  }
  UnloadOpenSSL();
}

int ReceiveChunk(int Sock, ssl_st *Tls, char *Buf, int Len) {
  if (!Tls) return WsRecv(Sock, Buf, Len);
  if (!g_ssl.read) {
    WSASetLastError(WSAENOTCONN);
    return -1;
  }
  int ret = 0;
  int e = TlsCall(
      Tls, Sock, [&] { return g_ssl.read(Tls, Buf, Len); }, ret);
  if (e == 0) return ret;
  // A clean TLS close counts as the peer closing, as a plain recv returning 0 would.
  if (e == SSL_ERROR_ZERO_RETURN) return 0;
  // A time-out stays 10060. Any other failure keeps the current socket error, or becomes
  // WSAECONNRESET when that is 0, so the caller always finds a reason.
  WSASetLastError(e == WSAETIMEDOUT ? WSAETIMEDOUT : (WSAGetLastError() ? WSAGetLastError() : WSAECONNRESET));
  return -1;
}

void SetMailServer(MAIL_SERVER &Rec, const char *MailAddress, const char *Server, int Port) {
  SetField(Rec.Server, Server ? std::string_view(Server) : std::string_view());
  Rec.Port = Port;
  SetField(Rec.MailAddress, MailAddress ? std::string_view(MailAddress) : std::string_view());
}

int ReceiveData(int Sock, ssl_st *Tls, char *Buf, int Room) {
  if (!Buf) return 0;
  // Buf must hold Room + 1 bytes; a negative Room reads nothing.
  if (Room < 0) Room = 0;
  WsExchangeScope deadline(ExchangeLimitMs(Sock));
  // The error is reset so that 0 afterwards means the peer closed or an end rule matched.
  WSASetLastError(0);
  int count = 0;
  char *pos = Buf;
  int contentLength = 0;
  bool headerEndSeen = false, isHttp = false, isHtml = false;
  char *readStart = Buf;
  for (;;) {
    int want = Room < kReadChunk ? Room : kReadChunk;
    if (want <= 0) break;
    int n = ReceiveChunk(Sock, Tls, pos, want);
    if (n <= 0) break;
    pos += n;
    count += n;
    Room -= n;
    if (n >= Room) break;
    *pos = 0;
    if (contentLength == 0 && !isHtml) {
      // HTTP and HTML are recognised only while the reply holds 5 to 2048 bytes.
      if (count > 4 && count <= 2048) {
        if (std::strncmp(Buf, "HTTP", 4) == 0) isHttp = true;
        if (isHttp) {
          static constexpr char kTag[] = "\r\nContent-Length: ";
          if (const char *cl = std::strstr(Buf, kTag)) {
            // At most 10 characters after the tag are examined, and the CRLF must fall within
            // them. For example, "Content-Length: 300\r\n" gives 300, while a missing CRLF leaves
            // the length at 0.
            std::string_view after(cl + sizeof kTag - 1, strnlen(cl + sizeof kTag - 1, 10));
            size_t crlf = after.find("\r\n");
            if (crlf != std::string_view::npos) contentLength = DecimalOr(after.substr(0, crlf), 0);
          }
        }
        // The HTML start is looked for only in the bytes of this read.
        if (contentLength == 0) isHtml = HasHtmlStart(readStart);
      }
      if (!isHttp && !isHtml && n < kReadChunk) break;
    }
    if (contentLength > 0 && !headerEndSeen) {
      if (const char *end = std::strstr(Buf, "\r\n\r\n")) {
        headerEndSeen = true;
        // Body bytes that arrived with the header are subtracted. For example, with length 300 and
        // the blank line ending at 230 of 256 bytes, 274 remain; reads of 128, 128 and 18 bring
        // that to 0.
        contentLength -= static_cast<int>(pos - (end + 4));
      }
    } else if (headerEndSeen) {
      contentLength -= n;
      if (contentLength <= 0) break;
    } else if (isHtml && HasHtmlEnd(readStart)) {
      break;
    }
    // The next read's bytes start here; HasHtmlStart and HasHtmlEnd look only at those.
    readStart = pos;
  }
  *pos = 0;
  return count;
}

int SendHttpRequest(HTTP_REQUEST &Req, const char *Extra, char *Buf, int BufSize) {
  if (!Buf || BufSize <= 0) return WSAEFAULT;
  std::memset(Buf, 0, static_cast<size_t>(BufSize));
  // One byte of Buf is kept back for the terminating NUL.
  const int room = BufSize - 1;
  if (!Extra) Extra = "";
  TerminateFields(Req);

  const bool viaProxy = Req.UseProxy != 0;
  // Through a proxy, the socket goes to the proxy, while Req.Port still decides TLS and is checked
  // as well.
  const char *target = viaProxy ? Req.ProxyHost : Req.Host;
  const int targetPort = viaProxy ? Req.ProxyPort : Req.Port;
  // Ports that do not fit a TCP port would be wrapped silently by the socket layer.
  if (!PortInRange(Req.Port) || !PortInRange(targetPort)) return WSAEINVAL;

  // Only made to fit ConnectTo's int: ConnectTo clamps a negative time-out to 0 itself.
  const long long timeoutMs =
      std::clamp<long long>(static_cast<long long>(Settings.NetworkTimeout) * 1000, INT_MIN, INT_MAX);
  int sock = INVALID_SOCKET;
  if (int err = ConnectTo(target, targetPort, static_cast<int>(timeoutMs), sock)) return err;
  const bool tls = IsHttpsScheme(FieldText(Req.Scheme)) || Req.Port == 443;

  char *work = LockWorkBuffer();
  // Another request holds the buffer: a nested call from a pumped message.
  if (!work) {
    Disconnect(sock);
    return WSAEINPROGRESS;
  }

  int result = 0;
  SSL *ssl = nullptr;
  // kWorkBufferSize - 1 bytes of text fit, leaving one byte for Composer's NUL.
  Composer out(work, kWorkBufferSize - 1);
  bool fromProxyRefusal = false;

  if (viaProxy && tls) {
    if (!Req.Scheme[0]) SetField(Req.Scheme, "http:");
    out.Add(ConnectRequestText(Req, "Cache-Control: no-cache"));
    if (WsSend(sock, out.data(), static_cast<int>(out.size())) == SOCKET_ERROR) {
      result = WSAGetLastError();
    } else {
      result = ReceiveResult(ReceiveData(sock, nullptr, Buf, room));
      // Without " 200 " in the proxy's reply, no request is sent and Buf keeps that reply with
      // result 0.
      if (result == 0 && !std::strstr(Buf, " 200 ")) {
        fromProxyRefusal = true;  // the caller classifies the proxy's answer
      }
    }
  }

  if (result == 0 && !fromProxyRefusal) {
    SpaceToPlus(Req.Path);
    SpaceToPlus(Req.UserAgent);
    // Only a plain proxy request carries the absolute URL; a CONNECT tunnel uses the origin path.
    const bool absolute = viaProxy && !tls;
    if (absolute && !Req.Scheme[0]) SetField(Req.Scheme, "http:");
    std::string_view path = FieldText(Req.Path), query = FieldText(Req.Query), extra = Extra;
    const std::string absPrefix = absolute ? ProxyPrefix(Req) : std::string();
    const THeaderLines lines = HeaderLinesOf(Req);
    out = Composer(work, kWorkBufferSize - 1);
    if (!Req.IsPost) {
      // Path ends in "?" when a query exists, so path + query gives "/path?q=1". Extra follows the
      // query directly.
      std::string head = "GET " + absPrefix + std::string(path) + std::string(query);
      std::string tail = std::string(" HTTP/1.0\r\n") + kAcceptLines + lines.Auth + lines.Host + lines.Agent;
      // Extra text that would not fit the work buffer is cut.
      size_t fixed = head.size() + tail.size();
      // For example, with head and tail of 340 bytes in all, Extra may take 4778 bytes before
      // CutSjis cuts it.
      size_t roomForExtra = kRequestLimit > fixed ? kRequestLimit - fixed : 0;
      out.Add(head);
      out.Add(CutSjis(extra, roomForExtra));
      out.Add(tail);
      out.Add("\r\n");
    } else {
      std::string head = "POST " + absPrefix + std::string(path) +
                         " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n" + kAcceptLines +
                         lines.Host + lines.Agent + lines.Auth + "Content-Length: ";
      size_t fullBody = query.size() + extra.size() + 2;
      // The length digits are counted for the uncut body. That count can only be longer than the
      // one sent, so the request still fits.
      size_t fixed = head.size() + std::to_string(fullBody).size() + 4 + query.size();
      size_t roomForExtra = kRequestLimit > fixed ? kRequestLimit - fixed : 0;
      std::string_view cutExtra = CutSjis(extra, roomForExtra);
      // The length counts the body actually sent.
      out.Add(head);
      // The two bytes counted here are the CR LF that ends the body.
      out.AddInt(static_cast<long long>(query.size() + cutExtra.size() + 2));
      out.Add("\r\n\r\n");
      out.Add(query);
      out.Add(cutExtra);
      out.Add("\r\n");
    }
    // Any CONNECT reply is dropped; Buf now holds only the final reply.
    Buf[0] = 0;

    if (!tls) {
      if (WsSend(sock, out.data(), static_cast<int>(out.size())) == SOCKET_ERROR) {
        result = WSAGetLastError();
      } else {
        result = ReceiveResult(ReceiveData(sock, nullptr, Buf, room));
      }
    } else {
      // Certificates are checked against Req.Host, not the proxy, because the handshake runs
      // inside the tunnel.
      result = TlsOpen(sock, Req.Host, ssl);
      if (result == -1) {
        // Only the missing-library case leaves a message in Buf; other TLS failures leave Buf
        // empty.
        CopyToBuf(Buf, BufSize, kOpenSslMissing);
      } else {
        if (result == 0) result = TlsWrite(sock, ssl, out.data(), static_cast<int>(out.size()));
        if (result == 0) {
          result = ReceiveResult(ReceiveData(sock, ssl, Buf, room));
        }
        if (result != 0) Buf[0] = 0;
      }
    }
  }

  // TlsClose does nothing for a null session, so this cleanup fits plain requests as well.
  TlsClose(ssl);
  Disconnect(sock);
  // The whole work buffer is cleared, including the bytes past the request.
  std::memset(work, 0, kWorkBufferSize);  // the request may have carried credentials
  UnlockWorkBuffer();
  return result;
}
