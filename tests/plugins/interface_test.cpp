// The interface every plug-in shares, called as the engine calls it: versions, PLL_Setup, the
// refusal without a server, and the reply bound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/fixedtext.h"
#include "engine/plugin.h"
#include "platform/winsock.h"
#include "tests/engine/support/scripted_peer.h"
#include "tests/plugins/support/plugin_update.h"

namespace {

const char *const kHttpPlugins[] = {"pahlo", "wemlo", "hulvast", "sevrin"};
const char *const kAll[] = {"pahlo", "wemlo", "hulvast", "sevrin", "tiskel"};

class Interface : public PluginHostTest {
 protected:
  Interface() {
    for (const char *name : kAll) Install(name);
  }
};

TEST_F(Interface, Versions) {
  for (const char *name : kAll) {
    TPll pll(PluginPath(name));
    ASSERT_TRUE(pll.Loaded()) << name;
    EXPECT_EQ(pll.GetVersion(), 1) << name;
  }
}

TEST_F(Interface, NoServerMeansIncompleteWithTheReplyUntouched) {
  for (const char *name : kHttpPlugins) {
    TPll pll(PluginPath(name));
    HTTP_REQUEST req = RequestFor("/path?L=<L0>&Login=/l?x");
    char reply[64] = "untouched";
    EXPECT_EQ(pll.UpdateExecute(&req, &event_, reply, sizeof reply), 80) << name;
    EXPECT_STREQ(reply, "untouched") << name;
  }
  // tiskel goes straight to its connection.
  TPll tiskel(PluginPath("tiskel"));
  HTTP_REQUEST req = RequestFor("/?x");
  char reply[64] = "untouched";
  int32_t r = tiskel.UpdateExecute(&req, &event_, reply, sizeof reply);
  EXPECT_NE(r, 0);
  EXPECT_NE(r, 80);
  EXPECT_STREQ(reply, "");
}

TEST_F(Interface, SetupCodeZeroSetsTheTimeOutOfTheHttpPlugins) {
  // The answer comes after 2 seconds: in time for a time-out of 120 or of 5 seconds (other
  // codes change nothing), too late for one of 1 second.
  struct Case {
    const char *name;
    const char *url;
    int32_t late;  // result with the 1-second time-out
  } cases[] = {{"hulvast", "/u", WSAETIMEDOUT}, {"wemlo", "/u?a=<L0>&Login=/l?b", WSAETIMEDOUT}};
  for (const Case &c : cases) {
    for (auto [code, value] : {std::pair<uint16_t, uint16_t>{5, 1}, {0, 5}, {0, 1}}) {
      SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(code) + " value " + std::to_string(value));
      PeerScript script;
      script.Accept().Http().Sleep(2000).Send(HttpReply("200 OK", "done")).Close();
      ScriptedPeer peer(script);
      TPll pll(PluginPath(c.name));
      pll.Setup(code, value);
      HTTP_REQUEST req = RequestFor("http://127.0.0.1:" + std::to_string(peer.Port()) + c.url);
      char reply[512];
      int32_t r = pll.UpdateExecute(&req, &event_, reply, sizeof reply);
      if (code == 0 && value == 1) {
        EXPECT_EQ(r, c.late);
      } else {
        EXPECT_EQ(r, 0);
        EXPECT_STREQ(reply, HttpReply("200 OK", "done").c_str());
      }
    }
  }
}

TEST_F(Interface, LongAnswerIsCutWithinTheReply) {
  const std::string big = HttpReply("200 OK", std::string(3000, 'b'));
  for (const char *name : {"hulvast", "sevrin"}) {
    PeerScript script;
    script.Accept().Http().Send(big).Close();
    ScriptedPeer peer(script);
    TPll pll(PluginPath(name));
    HTTP_REQUEST req = RequestFor("http://127.0.0.1:" + std::to_string(peer.Port()) + "/u?x");
    std::vector<char> buf(400, 'Z');
    pll.UpdateExecute(&req, &event_, buf.data(), 200);
    size_t len = strnlen(buf.data(), 200);
    EXPECT_LT(len, 200u) << name;
    EXPECT_EQ(std::string(buf.data(), len), big.substr(0, len)) << name;
    EXPECT_GT(len, 0u) << name;
    EXPECT_EQ(std::string(buf.data() + 200, 200), std::string(200, 'Z')) << name;
  }
}

}  // namespace
