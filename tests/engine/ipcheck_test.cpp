// Reading IP-check pages from a scripted loopback peer.
#include <gtest/gtest.h>

#include <string>

#include "engine/global.h"
#include "engine/sockcmd.h"
#include "engine/wincmd.h"
#include "tests/engine/support/net_peers.h"

namespace {

std::string Page(const std::string &body) { return "HTTP/1.0 200 OK\r\n\r\n" + body; }

// A peer that serves every path from one JSON route table.
std::string Routes(std::initializer_list<std::pair<std::string, std::string>> routes) {
  std::string json = R"({"routes":{)";
  bool first = true;
  for (const auto &[path, reply] : routes) {
    if (!first) json += ",";
    first = false;
    json += JsonText(path) + R"(:{"chunks":[)" + JsonText(reply) + "]}";
  }
  return json + "}}";
}

class IPCheckPage : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings.NetworkTimeout = 7;
    Settings.Proxy = false;
    Settings.RcvBufferSize = 4096;
  }
  std::string Base(const ScriptedHttpPeer &peer) { return "http://127.0.0.1:" + std::to_string(peer.port()); }
  SettingsGuard guard_;
};

struct PageCase {
  const char *name;
  std::string reply;
  const char *suffix;  // appended to the URL
  int status;
  const char *ip;
};

TEST_F(IPCheckPage, PicksTheAddressOrTellsWhyNot) {
  const PageCase cases[] = {
      {"global after private", Page("<p>192.168.1.1</p><p>203.0.113.5</p>"), "", 1, "203.0.113.5"},
      {"private only", Page("Your address: 192.168.1.1"), "", 2, "192.168.1.1"},
      {"invalid ones are skipped", Page("0.1.2.3 127.0.0.5 10.0.0.9"), "", 2, "10.0.0.9"},
      {"a part above 255 is no address", Page("999.999.999.999"), "", 0, ""},
      {"nor is it before a real one", Page("300.1.1.1 then 203.0.113.8"), "", 1, "203.0.113.8"},
      {"header addresses do not count", "HTTP/1.0 200 OK\r\nVia: 198.51.100.9\r\n\r\nnone", "", 0, ""},
      {"marker and skip count", Page("old 198.51.100.1 Current 10.0.0.1 203.0.113.7"), "@@Current##1", 1,
       "203.0.113.7"},
      {"marker missing searches the whole page", Page("198.51.100.1"), "@@Absent", 1, "198.51.100.1"},
      {"negative skip counts as none", Page("Current 203.0.113.9"), "@@Current##-3", 1, "203.0.113.9"},
      {"not found", "HTTP/1.0 404 Not Found\r\n\r\n", "", 404, ""},
      {"authentication", "HTTP/1.0 401 Unauthorized\r\n\r\n", "", 401, ""},
      {"proxy authentication", "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", "", 407, ""},
      {"server error", "HTTP/1.0 500 Internal Server Error\r\n\r\n", "", 500, ""},
      {"frame set", Page("<FRAMESET><FRAME SRC=x></FRAMESET>"), "", 250, ""},
      {"truncated header", "HTTP/1.0 200 OK\r\nX: y\r\n", "", 92, ""},
      {"not HTTP", "hello there", "", 0, ""},
      {"empty reply", "", "", 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpPeer peer(std::string(R"({"replies":[{"chunks":[)") + JsonText(c.reply) + "]}]}");
    std::string ip = "stale";
    EXPECT_EQ(CheckIPByURL(Base(peer) + "/ip" + c.suffix, ip), c.status);
    EXPECT_EQ(ip, c.ip);
    EXPECT_EQ(Settings.NetworkTimeout, 7);  // the 30-second time-out is only for the page
  }
}

TEST_F(IPCheckPage, RequestAndOneRedirect) {
  ScriptedHttpPeer target(
      Routes({{"/b", "HTTP/1.0 302 Found\r\nLocation: /c\r\n\r\n"}, {"/page", Page("203.0.113.20")}}));
  ScriptedHttpPeer first(std::string(R"({"replies":[{"chunks":[)") +
                         JsonText("HTTP/1.0 302 Found\r\nLocation: " + Base(target) + "/page\r\n\r\n") +
                         "]}]}");
  std::string ip;
  EXPECT_EQ(CheckIPByURL(Base(first) + "/a p", ip), 1);
  EXPECT_EQ(ip, "203.0.113.20");
  EXPECT_EQ(first.Request(0),
            "GET /a+p HTTP/1.0\r\nAccept: */*\r\nAccept-Language: ja\r\nCache-Control: no-cache\r\n"
            "Pragma: no-cache\r\nHost: 127.0.0.1\r\nUser-Agent: ipcheck/1.0\r\n\r\n");
  EXPECT_EQ(target.Request(0).rfind("GET /page HTTP/1.0\r\n", 0), 0u);

  // A second redirect is not followed.
  ScriptedHttpPeer again(std::string(R"({"replies":[{"chunks":[)") +
                         JsonText("HTTP/1.0 302 Found\r\nLocation: " + Base(target) + "/b\r\n\r\n") + "]}]}");
  EXPECT_EQ(CheckIPByURL(Base(again) + "/a", ip), 0);
  EXPECT_EQ(ip, "");
  EXPECT_FALSE(target.HasRequest(2));
}

TEST_F(IPCheckPage, CredentialOnlyForTheConfiguredPage) {
  Settings.CheckScriptNeedAuth = true;
  Settings.CheckScriptAuth = "checker:s3cret";
  ScriptedHttpPeer target(Routes({{"/page", Page("203.0.113.30")}}));
  ScriptedHttpPeer peer(std::string(R"({"replies":[{"chunks":[)") +
                        JsonText("HTTP/1.0 302 Found\r\nLocation: " + Base(target) + "/page\r\n\r\n") +
                        "]}]}");
  std::string ip;
  EXPECT_EQ(CheckIPByURL(Base(peer) + "/x", ip, true), 1);
  // "checker:s3cret" in Base64; compared without printing it.
  EXPECT_TRUE(peer.Request(0).find("\r\nAuthorization: Basic Y2hlY2tlcjpzM2NyZXQ=\r\n") != std::string::npos)
      << Redacted(peer.Request(0));
  // The redirect target does not get it.
  EXPECT_EQ(target.Request(0).find("Authorization"), std::string::npos) << Redacted(target.Request(0));

  ScriptedHttpPeer other(Routes({{"/page", Page("203.0.113.31")}}));
  EXPECT_EQ(CheckIPByURL(Base(other) + "/page", ip), 1);
  EXPECT_EQ(other.Request(0).find("Authorization"), std::string::npos) << Redacted(other.Request(0));
  Settings.CheckScriptNeedAuth = false;
  ScriptedHttpPeer off(Routes({{"/page", Page("203.0.113.32")}}));
  EXPECT_EQ(CheckIPByURL(Base(off) + "/page", ip, true), 1);
  EXPECT_EQ(off.Request(0).find("Authorization"), std::string::npos) << Redacted(off.Request(0));
}

TEST_F(IPCheckPage, SchemeIsDroppedSoOnlyPort443MeansTls) {
  ScriptedHttpPeer peer(Routes({{"/ip", Page("203.0.113.40")}}));
  std::string ip;
  EXPECT_EQ(CheckIPByURL("https://127.0.0.1:" + std::to_string(peer.port()) + "/ip", ip), 1);
  EXPECT_EQ(ip, "203.0.113.40");
  EXPECT_EQ(peer.Request(0).rfind("GET /ip HTTP/1.0\r\n", 0), 0u);
}

TEST_F(IPCheckPage, NothingToFetch) {
  std::string ip = "x";
  EXPECT_EQ(CheckIPByURL("", ip), 0);
  EXPECT_EQ(ip, "");
  EXPECT_EQ(CheckIPByURL("http:///path", ip), 0);
  ScriptedHttpPeer peer(Routes({{"/ip", Page("203.0.113.50")}}));
  char *busy = LockRecvBuffer();
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(CheckIPByURL(Base(peer) + "/ip", ip), 0);
  EXPECT_FALSE(peer.HasRequest(0));
  UnlockRecvBuffer();
  EXPECT_EQ(CheckIPByURL(Base(peer) + "/ip", ip), 1);
}

}  // namespace
