// The interface every plug-in shares, called as the engine calls it: versions, unloading after
// each update, PLL_Setup, the pump hook, the refusal without a server, and the reply bound.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/fixedtext.h"
#include "engine/plugin.h"
#include "platform/winsock.h"
#include "plugins/common/pll.h"
#include "tests/engine/support/scripted_peer.h"
#include "tests/plugins/support/plugin_update.h"

namespace {

const char *const kHttpPlugins[] = {"korvu", "lambre", "pahlo", "wemlo", "hulvast", "sevrin"};
const char *const kAll[] = {"korvu",  "lambre", "pahlo",  "wemlo",  "hulvast",
                            "sevrin", "tiskel", "ombray", "frennik"};
// korvu and lambre want seven values; the others take these as they are.
const char kSevenValues[] = "?alice;pw;www;example.jp;;1;http://example.net/";

class Interface : public PluginHostTest {
 protected:
  Interface() {
    for (const char *name : kAll) Install(name);
    // lambre's fixed server is reached on the port of the update URL.
    Install("lambre", "[Settings]\r\nCertServer=127.0.0.1\r\n");
  }
};

// The plug-in libraries mapped into this process, one line of /proc/self/maps each. A
// library that cannot be unloaded stays mapped for good, also when an earlier test loaded it.
std::string MappedPlugins() {
  std::ifstream maps("/proc/self/maps");
  std::string found;
  for (std::string line; std::getline(maps, line);)
    if (line.find(".pll") != std::string::npos) found += line + "\n";  // also "(deleted)" ones
  return found;
}

TEST_F(Interface, Versions) {
  for (const char *name : kAll) {
    TPll pll(PluginPath(name));
    ASSERT_TRUE(pll.Loaded()) << name;
    EXPECT_EQ(pll.GetVersion(), 1) << name;
    // The program never calls it; it is there all the same.
    void *module = dlopen(PluginPath(name).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << name;
    auto moduleVersion = reinterpret_cast<PLL_VersionProc>(dlsym(module, "PLL_ModuleVersion"));
    ASSERT_NE(moduleVersion, nullptr) << name;
    EXPECT_EQ(moduleVersion(), 1) << name;
    dlclose(module);
  }
}

TEST_F(Interface, EveryPluginIsUnloadedAfterItsUpdate) {
  // Every library the build makes, also those this test does not know by name.
  const int refused = FreeTcpPort();
  for (const auto &entry : std::filesystem::directory_iterator(ProgramDirForTests() + "/plug-in")) {
    if (entry.path().extension() != ".pll") continue;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    Install(name);
    Define(name, "http://127.0.0.1:" + std::to_string(refused) + "/u" + kSevenValues);
    Update();
    EXPECT_EQ(MappedPlugins(), "");
  }
}

TEST_F(Interface, AReplacedLibraryIsUsedByTheNextUpdate) {
  PeerScript script;
  script.Accept().Http().Send(HttpReply("200 OK", "good")).Close();
  ScriptedPeer peer(script);
  // Six values: korvu refuses the update without contacting anyone.
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/u?a;b;c;d;;1";
  std::filesystem::copy_file(ProgramDirForTests() + "/plug-in/korvu.pll", PluginPath("swap"));
  Define("swap", url, "[Response]\r\n1=good\r\n");
  EXPECT_EQ(Update(), 92);
  // Overwriting a mapped library in place would crash.
  ASSERT_EQ(MappedPlugins(), "");
  // Overwritten in place, as a copy over the old file does: same file, new contents.
  std::filesystem::copy_file(ProgramDirForTests() + "/plug-in/hulvast.pll", PluginPath("swap"),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(Update(), 1);
  EXPECT_EQ(reply_, HttpReply("200 OK", "good"));
}

TEST_F(Interface, NoServerMeansIncompleteWithTheReplyUntouched) {
  for (const char *name : kHttpPlugins) {
    TPll pll(PluginPath(name));
    HTTP_REQUEST req = RequestFor("/path?L=<L0>&Login=/l?x;2;3;4;5;6;7");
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
  } cases[] = {{"hulvast", "/u", WSAETIMEDOUT},
               {"wemlo", "/u?a=<L0>&Login=/l?b", WSAETIMEDOUT},
               // These two keep their 120 seconds; the answer is the login page they stop at.
               {"korvu", "/u?a;b;c;d;;1;", 0},
               {"lambre", "/u?a;b;c;d;;1;", 0}};
  for (const Case &c : cases) {
    for (auto [code, value] : {std::pair<uint16_t, uint16_t>{5, 1}, {0, 5}, {0, 1}}) {
      if (c.late == 0 && !(code == 0 && value == 1)) continue;
      SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(code) + " value " + std::to_string(value));
      PeerScript script;
      script.Accept().Http().Sleep(2000).Send(HttpReply("200 OK", "done")).Close();
      ScriptedPeer peer(script);
      TPll pll(PluginPath(c.name));
      pll.SetModuleName();
      pll.Setup(code, value);
      HTTP_REQUEST req = RequestFor("http://127.0.0.1:" + std::to_string(peer.Port()) + c.url);
      char reply[512];
      int32_t r = pll.UpdateExecute(&req, &event_, reply, sizeof reply);
      if (code == 0 && value == 1 && c.late != 0) {
        EXPECT_EQ(r, c.late);
      } else {
        EXPECT_EQ(r, 0);
        EXPECT_STREQ(reply, HttpReply("200 OK", "done").c_str());
      }
    }
  }
}

int g_pumped = 0;
bool CountingPump() {
  ++g_pumped;
  return false;
}

TEST_F(Interface, TheProgramsPumpHookRunsWhileTheFormClientsWait) {
  // The window's hook is installed on the thread that runs the update; the web-form plug-ins
  // run it while they wait for a slow page, the plain client does not.
  struct Case {
    const char *name;
    bool pumps;
  } cases[] = {{"korvu", true}, {"lambre", true}, {"hulvast", false}, {"sevrin", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PeerScript script;
    script.Accept().Http().Sleep(500).Send(HttpReply("200 OK", "slow")).Close();
    ScriptedPeer peer(script);
    Define(c.name, "http://127.0.0.1:" + std::to_string(peer.Port()) + "/u" + kSevenValues);
    g_pumped = 0;
    SetPumpHook(CountingPump);
    Update();
    SetPumpHook(nullptr);
    EXPECT_EQ(g_pumped > 0, c.pumps) << g_pumped;
    EXPECT_NE(reply_.find("slow"), std::string::npos) << reply_;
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
