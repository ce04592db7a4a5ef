/*
 * Turns a chain of verbs into a line-based script, writes it to a temporary folder and starts
 * scripted_peer.py on it. Then waits until the peer writes its port there. What each connection
 * received, and why its TLS handshake failed, is read from recv.N and tls.N only after waiting for
 * the child.
 */
#include "tests/engine/support/scripted_peer.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

PeerScript &PeerScript::Add(std::string_view verb, std::string_view bytes) {
  text_ += verb;
  if (!bytes.empty()) {
    text_ += ' ';
    // Each byte becomes two lowercase hex digits, so CR, LF and any other byte fit on one script
    // line; "\r\n" gives "0d0a".
    char hex[3];
    for (unsigned char c : bytes) {
      std::snprintf(hex, sizeof hex, "%02x", c);
      text_ += hex;
    }
  }
  text_ += '\n';
  return *this;
}

ScriptedPeer::ScriptedPeer(const PeerScript &script) : ScriptedPeer(script, PeerTls{}) {}

ScriptedPeer::ScriptedPeer(const PeerScript &script, const PeerTls &tls) {
  WriteTestFile(dir_.file("script"), script.Text());
  std::vector<std::string> argv{"/usr/bin/python3", PeersDir() + "/scripted_peer.py", dir_.file("script"),
                                dir_.path()};
  // The three TLS arguments follow only when a certificate is given.
  if (!tls.cert.empty()) argv.insert(argv.end(), {tls.cert, tls.key, tls.clientCa});
  child_ = std::make_unique<ChildProcess>(argv);
  // Polls every 10 ms for up to 20 seconds until the port file reads non-empty.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    std::string port = ReadTestFile(dir_.file("port"));
    if (!port.empty()) {
      port_ = std::stoi(port);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("scripted peer did not start");
}

std::string ScriptedPeer::Received(int n) {
  Finish();
  return ReadTestFile(dir_.file("recv." + std::to_string(n)));
}

bool ScriptedPeer::Finish(int timeoutMs) { return child_->Wait(timeoutMs) != -1; }

std::string ScriptedPeer::TlsFailure(int n) {
  Finish();
  return ReadTestFile(dir_.file("tls." + std::to_string(n)));
}

std::string HttpReply(std::string_view status, std::string_view body, std::string_view extraHeaders) {
  std::string r = "HTTP/1.0 " + std::string(status) + "\r\n";
  r += extraHeaders;
  r += "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  r += body;
  return r;
}
