// The plug-ins' HTTP clients: the engine's client in the forms the plug-in families speak
// (the form client of the web-form plug-ins, the plain client of the simple HTTP plug-ins),
// their receive loops, korvu's request record with the long query, and the socket set-up that
// the line-protocol plug-ins share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/records.h"

struct ssl_st;

// Socket time-out in seconds (PLL_Setup code 0); 120 at every loading of a plug-in.
extern uint16_t PluginTimeout;
// PluginTimeout in milliseconds, as the sockets take it.
int PluginTimeoutMs();

// HTTP_REQUEST with a query of up to 1024 characters; in memory only, never passed on.
struct WideHttpRequest {
  char ProxyHost[257];
  int32_t ProxyPort;
  char Host[129];
  uint8_t UseProxy;
  char Path[257];
  char Query[1025];
  int32_t Port;
  uint8_t IsPost;
  char Scheme[11];
  char Authorization[129];
  char UserAgent[61];
  char HostHeader[129];
  char Marker[21];
};

// Copies every field of Req into Wide, texts up to their NUL.
void WidenRequest(WideHttpRequest &Wide, const HTTP_REQUEST &Req);

// What a family's URL parser does differently.
struct TUrlRules {
  int QueryMax;        // characters kept of the query
  bool HttpsPort;      // without ":" the port is 443 for an https scheme (else always 80)
  bool SetHostHeader;  // the Host header value is made from host and port (else left alone)
};
extern const TUrlRules FormUrlRules;   // korvu, lambre (korvu's query limit is its record's)
extern const TUrlRules PlainUrlRules;  // hulvast

// Parses [scheme//][userinfo@]host[:port][/path][?query][@@marker] into the record.
void ParseUrl(HTTP_REQUEST &Req, const char *Url, std::string &Marker, const TUrlRules &Rules);
void ParseUrl(WideHttpRequest &Req, const char *Url, std::string &Marker);

// How one family of plug-ins speaks through the form client.
struct TFormClient {
  int RequestBufferSize;       // the whole request text must fit, with a NUL
  const char *ConnectNoCache;  // the no-cache line of the CONNECT request
  bool LineReceive;            // line receive for the reply and the CONNECT answer
  bool PostBodyCrLf;           // CR LF after a POST body (not counted in its length)
  bool Pump;                   // the thread's pump hook runs while it waits
};
extern const TFormClient KorvuFormClient;
extern const TFormClient LambreFormClient;
extern const TFormClient PahloFormClient;

// One request of the form client: direct, through a plain proxy, or TLS (directly or through a
// CONNECT tunnel). Extra is a block of header lines placed after the request line (GET) or
// before the Content-Length line (POST). Buf (BufSize bytes) receives the reply.
// 0, a WinSock error, a TLS error code, or -1 with "OpenSSL library is required." in Buf.
int SendHttpRequest(HTTP_REQUEST &Req, const char *Extra, char *Buf, int BufSize, const TFormClient &Client);
int SendHttpRequest(WideHttpRequest &Req, const char *Extra, char *Buf, int BufSize,
                    const TFormClient &Client);

// The plain client: direct or through a plain proxy, never TLS.
struct TPlainClient {
  bool KeepAlive;  // "Connection: Keep-Alive" in a POST
};
extern const TPlainClient PlainClient;         // sevrin, wemlo
extern const TPlainClient HulvastPlainClient;  // hulvast
int SendHttpRequest(HTTP_REQUEST &Req, const char *Extra, char *Buf, int BufSize, const TPlainClient &Client);
// The plain client in its three steps, so that the reply can be looked at before the close.
// PlainConnect: 0 and Sock, or the WinSock error (nothing left open).
int PlainConnect(const HTTP_REQUEST &Req, int &Sock);
// Sends the request and receives the reply into Buf: 0 or the WinSock error.
int PlainExchange(int Sock, HTTP_REQUEST &Req, const char *Extra, char *Buf, int BufSize,
                  const TPlainClient &Client);
void PlainClose(int Sock);

// The receive loops: Buf holds Room + 1 bytes; the result is the byte count, Buf is left
// NUL-terminated. The plain receive gives -1 when its first read fails.
enum class TReceiveForm { Form, Plain, Line };
int ReceiveData(int Sock, ssl_st *Tls, char *Buf, int Room, TReceiveForm Form);
// Reads of at most 128 bytes until one fails, brings nothing or is short, or Room is used up.
int ReceiveRaw(int Sock, ssl_st *Tls, char *Buf, int Room);

// Copies Text into Reply (ReplySize bytes) as NUL-terminated text, cut to fit.
void PutReply(char *Reply, int32_t ReplySize, std::string_view Text);

// Sleeps, as the line protocols do before each receive.
void PauseMs(int Ms);

// Keeps the thread's pump hook from running while it lives (the clients that do not pump
// window messages while they wait); with Pump true it changes nothing.
class TPumpGuard {
 public:
  explicit TPumpGuard(bool Pump);
  ~TPumpGuard();
  TPumpGuard(const TPumpGuard &) = delete;
  TPumpGuard &operator=(const TPumpGuard &) = delete;

 private:
  bool (*Saved)() = nullptr;
  bool Active = false;
};

// One update of a line protocol over plain TCP: Reply is cleared, the request's host and query
// are ended, and the pump hook is held off while it lives. Connect reaches the request's host
// and port with the plug-in's time-out; the connection is closed at the end.
class TLineSession {
 public:
  TLineSession(HTTP_REQUEST &Req, char *Reply, int32_t ReplySize);
  ~TLineSession();
  TLineSession(const TLineSession &) = delete;
  TLineSession &operator=(const TLineSession &) = delete;

  // 0, or the WinSock error.
  int32_t Connect();
  // Sends Line; a failed send shows in the receive after it.
  void Send(std::string_view Line);
  // Waits a moment, as the line protocols do, and receives into Into (Room + 1 bytes).
  void Receive(char *Into, int Room);

 private:
  TPumpGuard NoPump{false};
  const HTTP_REQUEST &Req;
  int Sock;
};
