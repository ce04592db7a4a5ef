// Loopback peers for the network tests: the scripted HTTP peer, openssl s_server with a test
// CA made at run time, tinyproxy, and a way to run one test inside a fresh network namespace.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/global.h"
#include "tests/common/test_util.h"

// tests/peers/scripted_http.py with a JSON configuration (see the script).
class ScriptedHttpPeer {
 public:
  explicit ScriptedHttpPeer(const std::string &configJson);
  int port() const { return port_; }
  // The bytes received on connection i (waits up to 5 s for the peer to write them).
  std::string Request(int i) const;
  bool HasRequest(int i) const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> proc_;
  int port_ = 0;
};

// tests/peers/smtp_sink.py (aiosmtpd) on 127.0.0.1, keeping the dialogue and the messages it received.
class SmtpSink {
 public:
  SmtpSink();
  int Port() const { return port_; }
  std::string Dialogue() const { return ReadTestFile(dir_.file("dialogue")); }
  std::string Message(int n) const { return ReadTestFile(dir_.file("message." + std::to_string(n))); }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<ChildProcess> child_;
};

// JSON string literal of raw bytes (latin-1 view).
std::string JsonText(const std::string &bytes);

// A test CA and certificates made with the openssl command, once per test program.
struct TestCertificates {
  std::string caFile;      // trusted through SSL_CERT_FILE
  std::string serverCert;  // CN/SAN localhost and 127.0.0.1, signed by the CA
  std::string serverKey;
  std::string wrongNameCert;  // SAN wrong.invalid only, signed by the CA
  std::string wrongNameKey;
  std::string untrustedCert;  // localhost, signed by a CA nobody trusts
  std::string untrustedKey;
};
const TestCertificates &Certificates();
// Points OpenSSL's default trust at the test CA only.
void TrustTestCa();

// openssl s_server -www on 127.0.0.1:port.
class TlsServer {
 public:
  TlsServer(const std::string &cert, const std::string &key, int port = 0);
  int port() const { return port_; }

 private:
  int port_;
  std::unique_ptr<ChildProcess> proc_;
};

// tinyproxy in the foreground on a free port; with a user, it asks for Basic authentication.
class TinyProxy {
 public:
  explicit TinyProxy(const std::string &basicUser = "", const std::string &basicPassword = "");
  int port() const { return port_; }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<ChildProcess> proc_;
};

// Runs the current test again inside `unshare -n` with loopback up. Returns true in the
// outer process (which has then checked the inner run's result); false inside.
bool RerunInNetworkNamespace();

// Restores the settings at the end of a test.
class SettingsGuard {
 public:
  SettingsGuard() : saved_(Settings) {}
  ~SettingsGuard() { Settings = saved_; }

 private:
  TSettings saved_;
};

// The request text with the value of each Authorization line replaced, for messages.
std::string Redacted(const std::string &request);
