// The engine's HTTP/1.0 client and the socket helpers shared by the MACRO conversations,
// the IP-check pages and the notification mail.
#pragma once

#include <cstdint>
#include <string>

#include "engine/records.h"

struct ssl_st;  // an OpenSSL connection; the library itself is loaded at the first TLS request

constexpr int kWsaTimedOut = 10060;

void InitHttpRequest(HTTP_REQUEST &Req);
void SetProxy(HTTP_REQUEST &Req, uint8_t UseProxy, const char *ProxyHost, int ProxyPort);
void ParseUrl(HTTP_REQUEST &Req, const char *Url, std::string &Marker);
// Offset of the first occurrence of Pattern that lies wholly within Text[0, Len); -1 when none.
int FindFirstOf(const char *Text, int Len, const char *Pattern);
// Offset of the last occurrence of Pattern that starts at or before From, scanning backwards
// through the NUL-terminated Text; -1 when none.
int FindLastOf(const char *Text, int From, const char *Pattern);
// Resolves a host name to an IPv4 address (network order). 0 on success, else a WinSock error number.
int ResolveHost(const char *Name, uint32_t &Addr);
// The IPv4 address of Target (network order): a target beginning with a letter is resolved,
// anything else read as a dotted address. 0, or the WinSock error (WSAEINVAL for a bad address).
int TargetAddress(const char *Target, uint32_t &Addr);
// Starts the socket layer and connects a TCP socket to Target:Port (TargetAddress) with
// TimeoutMs as receive and send time-out. 0 and Sock, or the WinSock error (socket closed,
// layer cleaned up).
int ConnectTo(const char *Target, int Port, int TimeoutMs, int &Sock);
// Closes the socket and cleans the socket layer up.
void Disconnect(int Sock);
// How long one reply or one TLS handshake on Sock may take in all, whatever its single waits:
// twice the socket's receive time-out. A peer that sends a byte now and then re-arms each
// read's time-out but not this limit (WsExchangeScope).
long long ExchangeLimitMs(int Sock);
std::string GetHostNameAddress();
int BlockingHook();
// One complete request; the reply is left NUL-terminated in Buf. 0, a WinSock error, a TLS error or -1.
int SendHttpRequest(HTTP_REQUEST &Req, const char *Extra, char *Buf, int BufSize);
// Receives into Buf (Room + 1 bytes) until one of the end rules holds; returns the byte count
// and leaves Buf NUL-terminated. Reads wait at most the socket's receive time-out. Afterwards
// WSAGetLastError() is 0 when the peer closed or a rule ended the reception, else the failure
// of the last read (10060 for a time-out).
int ReceiveData(int Sock, ssl_st *Tls, char *Buf, int Room);
bool LoadOpenSSL();
void UnloadOpenSSL();

// Opens the OpenSSL 3 libraries by name (libssl.so.3 and libcrypto.so.3, or the files that
// VELK_OPENSSL_SSL and VELK_OPENSSL_CRYPTO name): true with both open, else false with neither.
bool OpenOpenSslLibraries(void *&Ssl, void *&Crypto);
// Closes what OpenOpenSslLibraries opened; null handles are left alone.
void CloseOpenSslLibraries(void *Ssl, void *Crypto);
// The address of Name in a library that OpenOpenSslLibraries opened; null when it has none.
void *LibrarySymbol(void *Lib, const char *Name);
// Looks Name up in the opened library and binds Fn to it: false when the library has no such symbol.
template <typename F>
bool BindSymbol(void *Lib, F &Fn, const char *Name) {
  Fn = reinterpret_cast<F>(LibrarySymbol(Lib, Name));
  return Fn != nullptr;
}

// The client's TLS session on a connected socket, for the plug-ins' own clients as well:
// OpenSSL is loaded for the session and the server's certificate is verified for Host.
// 0 with Tls set; -1 when OpenSSL cannot be loaded; else the TLS error code (nothing left open).
int TlsOpen(int Sock, const char *Host, ssl_st *&Tls);
// Writes Len bytes in one piece: 0, or the TLS error code (10060 for a time-out).
int TlsWrite(int Sock, ssl_st *Tls, const char *Data, int Len);
// Ends the session, frees it and releases OpenSSL. A null Tls does nothing.
void TlsClose(ssl_st *Tls);
// One read of at most Len bytes, through Tls when it is given: the count, 0 when the peer
// closed, -1 on failure or time-out (the reason in WSAGetLastError).
int ReceiveChunk(int Sock, ssl_st *Tls, char *Buf, int Len);
void SetMailServer(MAIL_SERVER &Rec, const char *MailAddress, const char *Server, int Port);

// --- IP-check pages ---
// Fetches one IP-check page (URL syntax of ParseUrl, optionally "@@search##skip") and picks an
// address. Status: 1 global address, 2 usable address only, 0 nothing, 92 header without end,
// 401/404/407/500 from the header, 250 a frame set. IP is empty unless Status is 1 or 2.
// WithCheckScriptAuth: the configured check page, which carries the configured credential
// when CheckScriptNeedAuth is on. The page list and its rotation live with the detection.
int32_t CheckIPByURL(const std::string &URL, std::string &IP, bool WithCheckScriptAuth = false);
// The analysis of a fetched page (Reply, NUL-terminated, changed in place) with the request's
// marker: the Status and IP of CheckIPByURL.
int32_t AnalyzeIPCheckReply(char *Reply, std::string_view Marker, std::string &IP);
