// A scripted TCP peer on 127.0.0.1 (tests/peers/scripted_peer.py) for the update tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tests/common/test_util.h"

// Builds a script for the peer; bytes are passed as they are.
class PeerScript {
 public:
  PeerScript &Accept() { return Add("accept"); }
  PeerScript &Http() { return Add("http"); }
  PeerScript &Line() { return Add("line"); }
  PeerScript &Until(std::string_view bytes) { return Add("until", bytes); }
  PeerScript &Send(std::string_view bytes) { return Add("send", bytes); }
  PeerScript &Sleep(int ms) { return Add("sleep " + std::to_string(ms)); }
  PeerScript &Drain() { return Add("drain"); }
  PeerScript &Close() { return Add("close"); }
  const std::string &Text() const { return text_; }

 private:
  PeerScript &Add(std::string_view verb, std::string_view bytes = {});
  std::string text_;
};

// A peer that speaks TLS on every connection with its certificate and key, and requires a
// client certificate issued by the certification authority ClientCa.
struct PeerTls {
  std::string cert, key, clientCa;
};

class ScriptedPeer {
 public:
  explicit ScriptedPeer(const PeerScript &script);
  ScriptedPeer(const PeerScript &script, const PeerTls &tls);
  int Port() const { return port_; }
  // What the client sent on connection n (from 1), after the peer has ended.
  std::string Received(int n);
  // Waits for the peer to run its script to the end; false when it did not.
  bool Finish(int timeoutMs = 20000);
  // Why the TLS handshake of connection n failed; "" when it did not.
  std::string TlsFailure(int n);

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
};

// An HTTP reply with a Content-Length.
std::string HttpReply(std::string_view status, std::string_view body, std::string_view extraHeaders = {});
