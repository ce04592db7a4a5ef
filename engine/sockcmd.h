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
// Resolves a host name to an IPv4 address (network order). 0 on success, else a WinSock error number.
int ResolveHost(const char *Name, uint32_t &Addr);
std::string GetHostNameAddress();
int BlockingHook();
// One complete request; the reply is left NUL-terminated in Buf. 0, a WinSock error, a TLS error or -1.
int SendHttpRequest(HTTP_REQUEST &Req, const char *Extra, char *Buf, int BufSize);
// Receives into Buf (Room + 1 bytes) until one of the end rules holds; returns the byte count.
int ReceiveData(int Sock, ssl_st *Tls, char *Buf, int Room);
bool LoadOpenSSL();
void UnloadOpenSSL();
void SetMailServer(MAIL_SERVER &Rec, const char *MailAddress, const char *Server, int Port);
