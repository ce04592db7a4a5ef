// HTTPS against openssl s_server with a test CA, directly and through tinyproxy's CONNECT.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/global.h"
#include "engine/sockcmd.h"
#include "tests/engine/support/net_peers.h"

namespace {

// Fixture for the TLS tests: it trusts only the run-time test CA, sets the network timeout to 5
// and, through guard_, puts Settings back after each test.
class Tls : public ::testing::Test {
 protected:
  // Runs before every test, so each handshake is verified against the test CA and not against
  // system roots.
  void SetUp() override {
    TrustTestCa();
    Settings.NetworkTimeout = 5;
  }
  int Send(const std::string &url, std::string &reply, int proxyPort = 0) {
    HTTP_REQUEST r;
    InitHttpRequest(r);
    if (proxyPort) SetProxy(r, 1, "127.0.0.1", proxyPort);
    std::string marker;
    ParseUrl(r, url.c_str(), marker);
    std::vector<char> buf(8192);
    int rc = SendHttpRequest(r, "", buf.data(), static_cast<int>(buf.size()));
    reply = buf.data();
    return rc;
  }
  static std::string At(const char *host, int port) {
    return std::string("https://") + host + ":" + std::to_string(port) + "/";
  }
  // Built before SetUp runs, so it saves Settings as they were before the fixture changed
  // NetworkTimeout, and its destructor writes them back.
  SettingsGuard guard_;
};

TEST_F(Tls, TrustedCertificateSucceeds) {
  const TestCertificates &c = Certificates();
  TlsServer server(c.serverCert, c.serverKey);
  for (const char *host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    std::string reply;
    EXPECT_EQ(Send(At(host, server.port()), reply), 0);
    // rfind with position 0 is a prefix test; s_server -www answers with a status page that starts
    // with this line.
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 ok\r\n", 0), 0u) << reply.substr(0, 80);
  }
}

TEST_F(Tls, SchemeInCapitalsStillMeansTls) {
  const TestCertificates &c = Certificates();
  TlsServer server(c.serverCert, c.serverKey);
  std::string reply;
  EXPECT_EQ(Send("HTTPS://localhost:" + std::to_string(server.port()) + "/", reply), 0);
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 ok\r\n", 0), 0u) << reply.substr(0, 80);
}

// The first certificate names only wrong.invalid, and the second is signed by a CA that is not in
// SSL_CERT_FILE. Each case must return nonzero and leave the reply empty.
TEST_F(Tls, UnverifiedPeersFail) {
  const TestCertificates &c = Certificates();
  struct Case {
    const char *name;
    std::string cert, key;
  } cases[] = {{"wrong host name", c.wrongNameCert, c.wrongNameKey},
               {"untrusted chain", c.untrustedCert, c.untrustedKey}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    TlsServer server(k.cert, k.key);
    std::string reply;
    EXPECT_NE(Send(At("localhost", server.port()), reply), 0);
    EXPECT_EQ(reply, "");
  }
}

TEST_F(Tls, SendsTheServerName) {
  // The server shows the matching certificate only to a client that names localhost.
  const TestCertificates &c = Certificates();
  int port = FreeTcpPort();
  ChildProcess server({"/bin/sh", "-c",
                       "exec openssl s_server -quiet -www -accept 127.0.0.1:" + std::to_string(port) +
                           " -cert " + c.wrongNameCert + " -key " + c.wrongNameKey +
                           " -servername localhost -cert2 " + c.serverCert + " -key2 " + c.serverKey +
                           " >/dev/null 2>&1"});
  ASSERT_TRUE(WaitForPort(port, 10000));
  std::string reply;
  EXPECT_EQ(Send(At("localhost", port), reply), 0);
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 ok", 0), 0u);
}

TEST_F(Tls, MissingLibraryIsReportedAndPlainHttpStillWorks) {
  const TestCertificates &c = Certificates();
  TlsServer server(c.serverCert, c.serverKey);
  ScriptedHttpPeer plain(R"({"replies":[{"chunks":["HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"]}]})");
  std::string reply;
  // Each variable in turn names a library that cannot load. TLS must then fail with -1 and the
  // fixed message, while plain HTTP to the scripted peer still succeeds.
  for (const char *variable : {"VELK_OPENSSL_SSL", "VELK_OPENSSL_CRYPTO"}) {
    SCOPED_TRACE(variable);
    setenv(variable, "libvelk-no-such-library.so.3", 1);
    EXPECT_EQ(Send(At("localhost", server.port()), reply), -1);
    EXPECT_EQ(reply, "OpenSSL library is required.");
    EXPECT_EQ(Send("http://127.0.0.1:" + std::to_string(plain.port()) + "/", reply), 0);
    EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // Cleared before the next pass, so each pass tests only one missing library.
    unsetenv(variable);
  }
  // The next TLS request loads the libraries afresh.
  EXPECT_EQ(Send(At("localhost", server.port()), reply), 0);
}

TEST_F(Tls, ProxyTunnelToPort443) {
  // Port 443 of our own: a network namespace made for this test.
  if (RerunInNetworkNamespace()) return;
  Settings.NetworkTimeout = 1;  // the CONNECT answer ends with the receive time-out
  const TestCertificates &c = Certificates();
  TlsServer server(c.serverCert, c.serverKey, 443);
  TinyProxy proxy;
  std::string reply;
  // The URL names 8443, but s_server listens only on 443 and tinyproxy allows CONNECT only to port
  // 443, so success depends on the tunnel being opened to 443.
  EXPECT_EQ(Send("https://localhost:8443/", reply, proxy.port()), 0);
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 ok", 0), 0u) << reply.substr(0, 80);
  // Port 443 alone turns TLS on.
  EXPECT_EQ(Send("http://localhost:443/", reply), 0);
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 ok", 0), 0u) << reply.substr(0, 80);
}

TEST_F(Tls, CheckPageOnPort443IsReadOverTls) {
  // Port 443 of our own: a network namespace made for this test.
  if (RerunInNetworkNamespace()) return;
  const TestCertificates &c = Certificates();
  TempDir pages;
  // s_server -WWW serves files from the current directory, so this file answers the path /ip.
  WriteTestFile(pages.file("ip"), "Your address: 203.0.113.60\n");
  ChildProcess server({"/bin/sh", "-c",
                       "cd " + pages.path() +
                           " && exec openssl s_server -quiet -WWW -accept 127.0.0.1:443 -cert " +
                           c.serverCert + " -key " + c.serverKey + " >/dev/null 2>&1"});
  ASSERT_TRUE(WaitForPort(443, 10000));
  // Direct connection for the check page; these changes are undone by guard_.
  Settings.Proxy = false;
  Settings.RcvBufferSize = 4096;
  std::string ip;
  // The scheme is dropped for check pages: the port alone turns TLS on.
  EXPECT_EQ(CheckIPByURL("http://localhost:443/ip", ip), 1);
  EXPECT_EQ(ip, "203.0.113.60");
}

TEST_F(Tls, ProxyAskingForAuthenticationGivesItsAnswer) {
  TinyProxy proxy("velkuser", "velkpass");
  std::string reply;
  // The request carries no credentials. Both the HTTPS tunnel and the plain GET must return 0,
  // with the proxy's own 407 as the reply; nothing listens on port 1.
  EXPECT_EQ(Send("https://localhost/", reply, proxy.port()), 0);
  EXPECT_EQ(reply.rfind("HTTP/1.0 407 ", 0), 0u) << reply.substr(0, 80);
  EXPECT_EQ(Send("http://127.0.0.1:1/x", reply, proxy.port()), 0);
  EXPECT_EQ(reply.rfind("HTTP/1.0 407 ", 0), 0u) << reply.substr(0, 80);
}

TEST_F(Tls, PlainRequestThroughTinyproxy) {
  ScriptedHttpPeer origin(
      R"({"replies":[{"chunks":["HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\norigin!"]}]})");
  TinyProxy proxy;
  std::string reply;
  // tinyproxy must pass the origin's body through and send the origin the request line in origin
  // form, with only the path and query.
  EXPECT_EQ(Send("http://127.0.0.1:" + std::to_string(origin.port()) + "/p?q=1", reply, proxy.port()), 0);
  EXPECT_NE(reply.find("\r\n\r\norigin!"), std::string::npos) << reply;
  EXPECT_EQ(origin.Request(0).rfind("GET /p?q=1 HTTP/1.0\r\n", 0), 0u);
}

}  // namespace
