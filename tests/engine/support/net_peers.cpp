/*
 * Starts the loopback helper processes the network tests talk to and gives back their ports: a
 * scripted Python HTTP peer and SMTP sink, openssl s_server and tinyproxy. Each constructor
 * launches a ChildProcess, then waits for a sign that it is ready (a port file, a listening port
 * or a ready file), and most of them throw when the wait times out. Certificates builds two CAs
 * and three leaf certificates once per program with the openssl command, and TrustTestCa points
 * OpenSSL's environment variables at them. RerunInNetworkNamespace runs the current test again
 * under unshare -n.
 */
#include "tests/engine/support/net_peers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {
// Checks every 10 ms; returns false once timeoutMs has passed without the file appearing.
bool WaitForFile(const std::string &path, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The scripted peers' folder: from the environment, else beside this source file.
std::string PeerScripts() {
  std::string d = PeersDir();
  if (!d.empty()) return d;
  // Three parent_path steps from tests/engine/support/net_peers.cpp lead to tests, so the default
  // folder is tests/peers.
  return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "peers").string();
}

// Runs a shell command quietly; throws when it fails.
void Run(const std::string &command) {
  ChildProcess p({"/bin/sh", "-c", command + " >/dev/null 2>&1"});
  int st = p.Wait(60000);
  // A -1 from Wait, an exit by signal or a nonzero status all count as failure.
  if (st == -1 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) throw std::runtime_error("failed: " + command);
}
}  // namespace

ScriptedHttpPeer::ScriptedHttpPeer(const std::string &configJson) {
  WriteTestFile(dir_.file("config.json"), configJson);
  proc_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/bin/python3", PeerScripts() + "/scripted_http.py", dir_.file("config.json"), dir_.path()});
  // The script writes its chosen port to this file; once the file exists, its contents give port_.
  if (!WaitForFile(dir_.file("port"), 10000)) throw std::runtime_error("scripted peer did not start");
  port_ = std::atoi(ReadTestFile(dir_.file("port")).c_str());
}

bool ScriptedHttpPeer::HasRequest(int i) const {
  return std::filesystem::exists(dir_.file("request-" + std::to_string(i) + ".bin"));
}

std::string ScriptedHttpPeer::Request(int i) const {
  std::string f = dir_.file("request-" + std::to_string(i) + ".bin");
  WaitForFile(f, 5000);
  return ReadTestFile(f);
}

std::string JsonText(const std::string &bytes) {
  std::string out = "\"";
  char tmp[8];
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      std::snprintf(tmp, sizeof tmp, "\\u%04x", c);
      out += tmp;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const TestCertificates &Certificates() {
  // Allocated on the heap and never deleted, so the key and certificate files stay in place until
  // the program exits.
  static TempDir *dir = new TempDir();  // lives for the program
  // The initializer of a static local runs only on the first call, so the openssl commands run
  // once per program.
  static TestCertificates certs = [] {
    TestCertificates c;
    const std::string d = dir->path();
    auto key = [&](const std::string &name) {
      Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + d + "/" + name);
    };
    auto ca = [&](const std::string &name, const std::string &cn) {
      key(name + ".key");
      Run("openssl req -x509 -new -key " + d + "/" + name + ".key -out " + d + "/" + name +
          ".pem -days 2 -subj '/CN=" + cn +
          "' -addext basicConstraints=critical,CA:TRUE"
          " -addext keyUsage=critical,keyCertSign,cRLSign");
    };
    auto leaf = [&](const std::string &name, const std::string &caName, const std::string &san) {
      key(name + ".key");
      Run("openssl req -new -key " + d + "/" + name + ".key -out " + d + "/" + name +
          ".csr -subj /CN=localhost");
      // Every leaf gets CN=localhost, so the server and wrong leaves differ only in the
      // subjectAltName written here.
      WriteTestFile(d + "/" + name + ".ext", "basicConstraints=CA:FALSE\nsubjectAltName=" + san + "\n");
      Run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/" + caName + ".pem -CAkey " + d +
          "/" + caName + ".key -CAcreateserial -out " + d + "/" + name + ".pem -days 2 -extfile " + d + "/" +
          name + ".ext");
    };
    ca("ca", "Velk Test CA");
    ca("other", "Untrusted Test CA");
    leaf("server", "ca", "DNS:localhost,IP:127.0.0.1");
    leaf("wrong", "ca", "DNS:wrong.invalid");
    leaf("untrusted", "other", "DNS:localhost,IP:127.0.0.1");
    c.caFile = d + "/ca.pem";
    c.serverCert = d + "/server.pem";
    c.serverKey = d + "/server.key";
    c.wrongNameCert = d + "/wrong.pem";
    c.wrongNameKey = d + "/wrong.key";
    c.untrustedCert = d + "/untrusted.pem";
    c.untrustedKey = d + "/untrusted.key";
    // An empty folder that TrustTestCa uses as SSL_CERT_DIR, so no other hashed certificates are
    // picked up.
    std::filesystem::create_directory(d + "/nocerts");
    return c;
  }();
  return certs;
}

void TrustTestCa() {
  const TestCertificates &c = Certificates();
  setenv("SSL_CERT_FILE", c.caFile.c_str(), 1);
  std::string empty = std::filesystem::path(c.caFile).parent_path().string() + "/nocerts";
  setenv("SSL_CERT_DIR", empty.c_str(), 1);
}

TlsServer::TlsServer(const std::string &cert, const std::string &key, int port) {
  // A port of 0 means a free port is chosen.
  port_ = port ? port : FreeTcpPort();
  proc_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/bin/sh", "-c",
      "exec openssl s_server -quiet -www -accept 127.0.0.1:" + std::to_string(port_) + " -cert " + cert +
          " -key " + key + " >/dev/null 2>&1"});
  if (!WaitForPort(port_, 10000)) throw std::runtime_error("s_server did not start");
}

TinyProxy::TinyProxy(const std::string &basicUser, const std::string &basicPassword) {
  port_ = FreeTcpPort();
  // Only loopback clients are allowed, CONNECT is limited to port 443, and forwarded requests get
  // no Via header.
  std::string conf = "Port " + std::to_string(port_) +
                     "\nListen 127.0.0.1\nTimeout 30\nLogLevel Critical\nMaxClients 20\n"
                     "Allow 127.0.0.1\nConnectPort 443\nDisableViaHeader Yes\n";
  if (!basicUser.empty()) conf += "BasicAuth " + basicUser + " " + basicPassword + "\n";
  WriteTestFile(dir_.file("tinyproxy.conf"), conf);
  proc_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/bin/sh", "-c", "exec tinyproxy -d -c " + dir_.file("tinyproxy.conf") + " >/dev/null 2>&1"});
  if (!WaitForPort(port_, 10000)) throw std::runtime_error("tinyproxy did not start");
}

bool RerunInNetworkNamespace() {
  // Inside the namespace: lo has to be brought up before anything can listen on 127.0.0.1.
  // Returning false lets the test body go on.
  if (std::getenv("VELK_IN_NETNS")) {
    Run("ip link set lo up");
    return false;
  }
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Runs this same executable again, filtered to the current test, in a new network namespace,
  // with VELK_IN_NETNS set so the inner run takes the branch above.
  ChildProcess p({"unshare", "-n", self, filter}, {"VELK_IN_NETNS=1"});
  int st = p.Wait(120000);
  EXPECT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the run inside the namespace failed";
  return true;
}

SmtpSink::SmtpSink() : port_(FreeTcpPort()) {
  child_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/bin/python3", PeersDir() + "/smtp_sink.py", std::to_string(port_), dir_.path()});
  // Waits up to 1000 × 10 ms = 10 s for the ready file and does not throw if it never appears.
  for (int i = 0; i < 1000 && ReadTestFile(dir_.file("ready")).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// For example, "Authorization: Basic abc\r\n" becomes "Authorization: <hidden>\r\n".
// "Authorization: " also matches inside "Proxy-Authorization: ", so the first pass already hides
// both kinds. The search resumes at the start of the replaced value.
std::string Redacted(const std::string &request) {
  std::string out = request;
  for (const char *tag : {"Authorization: ", "Proxy-Authorization: "}) {
    size_t p = 0;
    while ((p = out.find(tag, p)) != std::string::npos) {
      size_t v = p + std::string(tag).size();
      size_t e = out.find("\r\n", v);
      if (e == std::string::npos) e = out.size();
      out.replace(v, e - v, "<hidden>");
      p = v;
    }
  }
  return out;
}
