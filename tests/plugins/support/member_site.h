// A provider's member pages on 127.0.0.1 (tests/peers/member_site.py) for the web-form
// plug-ins, and helpers that take the requests it received apart.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/test_util.h"

// One answer of the site. Bodies are written as Shift-JIS text (the tests' literals) and sent
// in the page's charset; {PORT} and {TLSPORT} become the site's ports.
struct SitePage {
  std::string status = "200 OK";
  std::vector<std::string> headers;
  std::string body;
  std::string charset = "cp932";  // or "euc_jp"
  bool length = true;             // false: no Content-Length, the close ends the answer
  bool silent = false;            // close without answering
  int delayMs = 0;                // wait before answering
  std::string needCookie;         // name=value the visitor must send, else the "session" page
};

SitePage Page(const std::string &body);
// A 302 to Location, setting Cookie when one is given.
SitePage Redirect(const std::string &location, const std::string &cookie = "");

using SitePages = std::vector<std::pair<std::string, std::vector<SitePage>>>;

// The page, served only to a visitor that sends the cookie name=value.
SitePage Needs(SitePage p, const std::string &cookie);
// Pages with the answers of one more path, each served only with the cookie.
SitePages With(SitePages pages, const std::string &path, std::vector<SitePage> answers,
               const std::string &cookie);

class MemberSite {
 public:
  // Pages by request path (without query); the pages of one path are served in turn. With
  // tls, a second port speaks TLS with the test CA's certificate for localhost and 127.0.0.1
  // (tests/engine/support/net_peers.h: Certificates, TrustTestCa).
  explicit MemberSite(const SitePages &pages, bool tls = false);
  int Port() const { return port_; }
  int TlsPort() const { return tlsPort_; }
  // Request n (from 1, in order of arrival); waits up to 5 s for it, "" when it never came.
  std::string Request(int n) const;
  // The number of requests that have arrived by now.
  int Count() const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> proc_;
  int port_ = 0;
  int tlsPort_ = 0;
};

// The parts of a request as received.
std::string RequestLine(const std::string &request);
std::string HeaderValue(const std::string &request, const std::string &name);  // "" when absent
bool HasHeader(const std::string &request, const std::string &name);
std::string Body(const std::string &request);    // everything after the empty line
std::string Target(const std::string &request);  // the request line's second word
