#include "plugins/frennik/DDnsSock.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/sockcmd.h"
#include "platform/file.h"
#include "platform/winsock.h"
#include "plugins/common/pllhttp.h"
#include "plugins/common/pllsettings.h"
#include "plugins/frennik/OpenSSL.h"

namespace {

// The session: one update at a time uses it.
struct TSession {
  TOpenSsl Api;
  int Sock = INVALID_SOCKET;
  SSL_CTX *Ctx = nullptr;
  SSL *Ssl = nullptr;
  bool UseTls = false;
};
TSession g_session;

// The key's pass phrase while the key is read.
int PassPhraseCallback(char *Buf, int Size, int, void *UserData) {
  const std::string *phrase = static_cast<const std::string *>(UserData);
  if (!phrase || phrase->size() + 1 > static_cast<size_t>(Size)) return 0;
  std::memcpy(Buf, phrase->c_str(), phrase->size() + 1);
  return static_cast<int>(phrase->size());
}

// Accepts exactly what the library's own verification accepted.
int VerifyCallback(int PreverifyOk, X509_STORE_CTX *) { return PreverifyOk; }

// Certificate and key from CertFile and KeyFile, then the certification authorities of CaFile;
// false as soon as the certificate or the key cannot be loaded (the authorities are then not
// loaded either, so that the server cannot be verified).
bool LoadClientCredentials(SSL_CTX *Ctx, const std::string &CertFile, const std::string &KeyFile,
                           const std::string &CaFile) {
  const TOpenSsl &a = g_session.Api;
  if (a.CtxUseCertificateFile(Ctx, CertFile.c_str(), SSL_FILETYPE_PEM) != 1) return false;
  std::string phrase = PluginSetting("PemPassPhrase", "qorn");
  a.CtxSetPasswdCb(Ctx, PassPhraseCallback);
  a.CtxSetPasswdUserdata(Ctx, &phrase);
  const bool keyLoaded = a.CtxUsePrivateKeyFile(Ctx, KeyFile.c_str(), SSL_FILETYPE_PEM) == 1;
  a.CtxSetPasswdUserdata(Ctx, nullptr);
  std::fill(phrase.begin(), phrase.end(), '\0');
  if (!keyLoaded) return false;
  a.CtxCheckPrivateKey(Ctx);  // a mismatch shows in the handshake
  a.RandLoadFile(KeyFile.c_str(), 1024 * 1024);
  a.CtxLoadVerifyLocations(Ctx, CaFile.c_str(), nullptr);
  return true;
}

SSL_CTX *CreateTlsContext(const std::string &CertFile, const std::string &KeyFile,
                          const std::string &CaFile) {
  const TOpenSsl &a = g_session.Api;
  a.InitSsl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  // The version-flexible method: a TLS 1.0-only client finds no server of today.
  SSL_CTX *ctx = a.CtxNew(a.ClientMethod());
  if (!ctx) return nullptr;
  a.CtxSetVerify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, VerifyCallback);
  // A server that closes without close_notify ends a read like a plain close.
  a.CtxSetOptions(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A context without credentials is used all the same: its handshake fails.
  LoadClientCredentials(ctx, CertFile, KeyFile, CaFile);
  return ctx;
}

// SNI and the name check for a host name, the address check for a dotted address.
bool ArmHostCheck(SSL *Ssl, const char *Host) {
  const TOpenSsl &a = g_session.Api;
  if (!*Host) return false;
  if (WsInetAddr(Host) != INADDR_NONE_NET) return a.ParamSet1IpAsc(a.Get0Param(Ssl), Host) == 1;
  if (a.Ctrl(Ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char *>(Host)) != 1)
    return false;
  return a.Set1Host(Ssl, Host) == 1;
}

enum class TOutcome { Done, Closed, TimedOut, Failed };

// One TLS call, waiting on the socket while the library wants to read or write; a wait that
// runs out is a time-out (the library would go on asking to read for ever).
template <typename Op>
TOutcome TlsCall(Op Call, int &Ret) {
  const TOpenSsl &a = g_session.Api;
  for (;;) {
    a.ErrClearError();
    Ret = Call();
    if (Ret > 0) return TOutcome::Done;
    const int e = a.GetError(g_session.Ssl, Ret);
    if (e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL) return TOutcome::Closed;
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return TOutcome::Failed;
    const int w = WsWait(g_session.Sock, e == SSL_ERROR_WANT_WRITE, SessionTimeoutMs());
    if (w == 0) return TOutcome::TimedOut;
    if (w < 0) return TOutcome::Failed;
  }
}

// One read of at most Len bytes: the count, 0 when the peer closed or the wait ran out, -1.
int ReadOnce(char *Buf, int Len) {
  if (!g_session.UseTls) {
    const int n = WsRecv(g_session.Sock, Buf, Len);
    if (n >= 0) return n;
    return WSAGetLastError() == WSAETIMEDOUT ? 0 : -1;
  }
  int ret = 0;
  switch (TlsCall([&] { return g_session.Api.Read(g_session.Ssl, Buf, Len); }, ret)) {
    case TOutcome::Done:
      return ret;
    case TOutcome::Closed:
    case TOutcome::TimedOut:
      return 0;
    case TOutcome::Failed:
      break;
  }
  return -1;
}

}  // namespace

int SessionTimeoutMs() {
  constexpr int kSessionTimeoutMs = 30000;
  const char *v = std::getenv("VELK_FRENNIK_WAIT_MS");
  if (!v || !*v) return kSessionTimeoutMs;
  char *end = nullptr;
  const long ms = std::strtol(v, &end, 10);
  return *end == 0 && ms > 0 && ms < kSessionTimeoutMs ? static_cast<int>(ms) : kSessionTimeoutMs;
}

std::string ModuleRelativePath(std::string_view Name) { return ProgramDir() + std::string(Name); }

int SockConnect(const char *Host, uint16_t Port, bool UseTls) {
  TlsClose();
  TSession &s = g_session;
  s.UseTls = UseTls;
  if (UseTls) {
    if (!LoadOpenSsl(s.Api)) return -1;
    const std::string setting = PluginSetting("CredentialFile", "plug-in/frennik.pem");
    // Root trusts what is in its folder only, which root alone can change.
    if (::geteuid() == 0 && !IsFolderRelativePath(setting)) {
      TlsClose();
      return -1;
    }
    const std::string credentials = ModuleRelativePath(setting);
    s.Ctx = CreateTlsContext(credentials, credentials, credentials);
    if (!s.Ctx) {
      TlsClose();
      return -1;
    }
  }
  if (ConnectTo(Host, Port, SessionTimeoutMs(), s.Sock) != 0) {
    s.Sock = INVALID_SOCKET;
    TlsClose();
    return -1;
  }
  if (!UseTls) return s.Sock;
  const TOpenSsl &a = s.Api;
  s.Ssl = a.SslNew(s.Ctx);
  BIO *bio = s.Ssl ? a.BioNewSocket(s.Sock, BIO_NOCLOSE) : nullptr;
  if (bio) a.SetBio(s.Ssl, bio, bio);  // the connection owns the BIO from here
  if (!bio || !ArmHostCheck(s.Ssl, Host)) {
    TlsClose();
    return -1;
  }
  int ret = 0;
  TOutcome handshake;
  {
    WsExchangeScope limit(ExchangeLimitMs(s.Sock));
    handshake = TlsCall([&] { return a.Connect(s.Ssl); }, ret);
  }
  if (handshake != TOutcome::Done || a.GetVerifyResult(s.Ssl) != X509_V_OK) {
    TlsClose();
    return -1;
  }
  return s.Sock;
}

int TlsSend(const char *Text, int Length) {
  TSession &s = g_session;
  if (s.Sock == INVALID_SOCKET) return -1;
  if (!s.UseTls) return WsSend(s.Sock, Text, Length) == Length ? Length : -1;
  if (!s.Ssl) return -1;
  int ret = 0;
  if (TlsCall([&] { return s.Api.Write(s.Ssl, Text, Length); }, ret) != TOutcome::Done) return -1;
  return ret == Length ? Length : -1;
}

int TlsReceive(char *Buffer, int Size) {
  if (g_session.Sock == INVALID_SOCKET || (g_session.UseTls && !g_session.Ssl)) return -1;
  WsExchangeScope limit(ExchangeLimitMs(g_session.Sock));
  int total = 0;
  for (;;) {
    const int room = Size - total - 1;
    if (room <= 0) break;
    const int n = ReadOnce(Buffer + total, room);
    if (n < 0) return -1;
    total += n;
    if (n < room) break;
  }
  return total;
}

void TlsClose() {
  TSession &s = g_session;
  if (s.Ssl) {
    s.Api.ErrClearError();
    s.Api.Shutdown(s.Ssl);
    s.Api.SslFree(s.Ssl);
    s.Ssl = nullptr;
  }
  if (s.Sock != INVALID_SOCKET) Disconnect(s.Sock);
  s.Sock = INVALID_SOCKET;
  if (s.Ctx) s.Api.CtxFree(s.Ctx);
  s.Ctx = nullptr;
  if (s.Api.ErrClearError) s.Api.ErrClearError();
  UnloadOpenSsl(s.Api);
  s.UseTls = false;
}
