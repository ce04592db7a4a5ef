#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/global.h"
#include "engine/iphlp.h"
#include "engine/sockcmd.h"
#include "platform/winsock.h"
#include "tests/common/test_util.h"
#include "tests/engine/support/net_peers.h"

namespace {

std::string Page(const std::string &body) {
  return "{\"chunks\": [" + JsonText("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + body) + "]}";
}

// One scripted peer serving a few check pages by path, an adapter table, and a program folder
// for ipcheck.dat.
class Detection : public testing::Test {
 protected:
  void SetUp() override {
    SetAppDir(dir_.path());
    IPCheckList.reset();
    IPCheckIndex = 0;
    Scheduler.CurrentIPCheckURL.clear();
    Settings = TSettings{};
    Adapters("if 1 ethernet eth0\nip 1 192.168.0.2\n");
  }
  void TearDown() override { unsetenv("VELK_FAKE_ADAPTERS"); }

  void Adapters(const std::string &table) {
    WriteTestFile(dir_.file("adapters"), table);
    setenv("VELK_FAKE_ADAPTERS", dir_.file("adapters").c_str(), 1);
  }
  void Serve() {
    peer_ = std::make_unique<ScriptedHttpPeer>(
        "{\"routes\": {"
        "\"/page-a\": " +
        Page("Address: 203.0.113.1") +
        ", "
        "\"/page-b\": " +
        Page("Address: 203.0.113.2") +
        ", "
        "\"/page-c\": " +
        Page("Address: 203.0.113.3") +
        ", "
        "\"/private\": " +
        Page("Address: 192.168.1.1") +
        ", "
        "\"/mixed\": " +
        Page("192.168.1.1 then 203.0.113.5") +
        ", "
        "\"/nothing\": " +
        Page("no address here") + "}}");
  }
  std::string Url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(peer_->port()) + path;
  }
  // Request paths in the order the peer saw them.
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (int i = 0; peer_->HasRequest(i); ++i) {
      std::string r = peer_->Request(i);
      size_t a = r.find(' '), b = r.find(' ', a + 1);
      out.push_back(a == std::string::npos || b == std::string::npos ? r : r.substr(a + 1, b - a - 1));
    }
    return out;
  }
  static bool HostNameIsLoopback() { return GetHostNameAddress().rfind("127.", 0) == 0; }

  TempDir dir_;
  std::unique_ptr<ScriptedHttpPeer> peer_;
};

}  // namespace

TEST_F(Detection, AutomaticTakesAGlobalAdapterAddressWithoutPages) {
  Serve();
  Adapters("if 1 ethernet eth0\nip 1 198.51.100.9\n");
  Scheduler.CurrentIPCheckURL = Url("/page-a");
  int32_t status = -1;
  EXPECT_EQ(GetGlobalIPAddress(0, true, &status), "198.51.100.9");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Paths().empty());
}

TEST_F(Detection, AutomaticWithoutRequireGlobalKeepsAPrivateAddress) {
  Serve();
  Scheduler.CurrentIPCheckURL = Url("/page-a");
  EXPECT_EQ(GetGlobalIPAddress(0, false), "192.168.0.2");
  EXPECT_TRUE(Paths().empty());
}

TEST_F(Detection, AutomaticTriesTheServicePageThenTheList) {
  Serve();
  int dead = FreeTcpPort();
  Scheduler.CurrentIPCheckURL = Url("/nothing");
  WriteTestFile(dir_.file("ipcheck.dat"),
                "http://127.0.0.1:" + std::to_string(dead) + "/gone\r\n" + Url("/page-b") + "\r\n");
  int32_t status = -1;
  EXPECT_EQ(GetGlobalIPAddress(0, true, &status), "203.0.113.2");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Scheduler.CurrentIPCheckURL.empty());  // not tried again until set anew
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/nothing", "/page-b"}));
  ASSERT_TRUE(IPCheckList.has_value());
  EXPECT_EQ(*IPCheckList, std::vector<std::string>{Url("/page-b")});  // the dead page was dropped
  EXPECT_EQ(IPCheckIndex, 0);
}

TEST_F(Detection, WorkingPagesAreUsedInTurn) {
  Serve();
  WriteTestFile(dir_.file("ipcheck.dat"),
                Url("/page-a") + "\n" + Url("/page-b") + "\n  \n" + Url("/page-c") + "\n");
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) got.push_back(GetGlobalIPAddress(0, true));
  EXPECT_EQ(got, (std::vector<std::string>{"203.0.113.1", "203.0.113.2", "203.0.113.3", "203.0.113.1"}));
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/page-a", "/page-b", "/page-c", "/page-a"}));
}

TEST_F(Detection, APrivatePageKeepsItsPlaceButGivesNothing) {
  Serve();
  WriteTestFile(dir_.file("ipcheck.dat"), Url("/private") + "\n" + Url("/page-b") + "\n");
  EXPECT_EQ(GetGlobalIPAddress(0, true), "");
  EXPECT_EQ(IPCheckIndex, 1);
  ASSERT_TRUE(IPCheckList.has_value());
  EXPECT_EQ(IPCheckList->size(), 2u);
  EXPECT_EQ(GetGlobalIPAddress(0, true), "203.0.113.2");
}

TEST_F(Detection, ADetectionStartedWhileAPageIsFetchedLeavesTheListSound) {
  // The page answers slowly, so the window's messages are pumped meanwhile; one of them starts a
  // second detection, which finds the reply buffer taken and empties the list.
  ScriptedHttpPeer slow("{\"routes\": {\"/slow\": {\"chunks\": [" + JsonText("HTTP/1.0 200 OK\r\n\r\n") +
                        ", " + JsonText("no address here") + "], \"delay_ms\": 300}}}");
  std::string page = "http://127.0.0.1:" + std::to_string(slow.port()) + "/slow";
  WriteTestFile(dir_.file("ipcheck.dat"), page + "\n" + page + "\n");
  static int nested;
  static std::string nestedIp;
  nested = 0;
  nestedIp = "unset";
  SetPumpHook([] {
    if (nested++ == 0) nestedIp = GetGlobalIPAddress(0, true);
    return false;
  });
  std::string ip = GetGlobalIPAddress(0, true);
  SetPumpHook(nullptr);
  EXPECT_EQ(ip, "");
  EXPECT_EQ(nestedIp, "");
  EXPECT_FALSE(IPCheckList.has_value());
  EXPECT_EQ(IPCheckIndex, 0);
}

TEST_F(Detection, AnEmptiedListIsReadAgain) {
  Serve();
  WriteTestFile(dir_.file("ipcheck.dat"), Url("/nothing") + "\n");
  EXPECT_EQ(GetGlobalIPAddress(0, true), "");
  EXPECT_FALSE(IPCheckList.has_value());
  WriteTestFile(dir_.file("ipcheck.dat"), Url("/page-c") + "\n");
  EXPECT_EQ(GetGlobalIPAddress(0, true), "203.0.113.3");
}

TEST_F(Detection, ALoopbackHostNameAddressCountsAsFoundButNotGlobal) {
  // Inside a namespace of our own: a host name missing from /etc/hosts must not reach a server.
  if (RerunInNetworkNamespace()) return;
  if (!HostNameIsLoopback()) GTEST_SKIP() << "the host name does not resolve to a loopback address here";
  Serve();
  Adapters("");
  WriteTestFile(dir_.file("ipcheck.dat"), Url("/page-a") + "\n");
  // The loopback address itself is never the result...
  EXPECT_EQ(GetGlobalIPAddress(0, false), "");
  Settings.CheckAdapterName = "Intel";
  EXPECT_EQ(GetGlobalIPAddress(1, false), "");
  EXPECT_TRUE(Paths().empty());
  // ...but a detection that wants a global address goes on to the pages.
  EXPECT_EQ(GetGlobalIPAddress(0, true), "203.0.113.1");
  EXPECT_EQ(Paths(), std::vector<std::string>{"/page-a"});
}

// Hosts with containers, virtual machines or a VPN have many interfaces, or only a tunnel.
TEST_F(Detection, ManyInterfacesOrOnlyATunnelReachThePages) {
  if (RerunInNetworkNamespace()) return;
  Serve();
  auto bridgeHost = [](int interfaces) {
    std::string t = "if 1 loopback lo\nif 2 ethernet eth0\n";
    for (int i = 3; i <= interfaces; ++i)
      t += "if " + std::to_string(i) + " ethernet veth" + std::to_string(i) + "\n";
    t += "ip 1 127.0.0.1\nip 2 192.168.1.10\n";
    if (interfaces >= 3) t += "ip 3 172.17.0.1\n";
    return t;
  };
  struct Case {
    const char *name;
    std::string table;
  } cases[] = {
      {"1 interface", "if 2 ethernet eth0\nip 2 192.168.1.10\n"},
      {"6 interfaces", bridgeHost(6)},
      {"7 interfaces", bridgeHost(7)},
      {"40 interfaces", bridgeHost(40)},
      {"only a wg tunnel", "if 1 loopback lo\nif 2 other wg0\nip 1 127.0.0.1\nip 2 10.8.0.2\n"},
  };
  for (const Case &c : cases) {
    Adapters(c.table);
    IPCheckList.reset();
    WriteTestFile(dir_.file("ipcheck.dat"), Url("/page-a") + "\n");
    EXPECT_EQ(GetGlobalIPAddress(0, true), "203.0.113.1") << c.name;
  }
  EXPECT_EQ(Paths().size(), std::size(cases));
}

TEST_F(Detection, AdapterMode) {
  Adapters(
      "if 1 ethernet Realtek PCIe\nif 2 ppp WAN Miniport\nif 3 ethernet Zero\n"
      "ip 1 192.168.0.2\nip 2 198.51.100.4\nip 3 0.0.0.0\n");
  struct Case {
    const char *adapter;
    bool requireGlobal;
    const char *expected;
  } cases[] = {{"realtek", false, "192.168.0.2"},
               {"realtek", true, ""},
               {"WAN", true, "198.51.100.4"},
               {"Zero", false, "0.0.0.0"},
               {"Zero", true, ""}};
  for (const Case &c : cases) {
    Settings.CheckAdapterName = c.adapter;
    int32_t status = -1;
    EXPECT_EQ(GetGlobalIPAddress(1, c.requireGlobal, &status), c.expected)
        << c.adapter << " " << c.requireGlobal;
    EXPECT_EQ(status, 0);
  }
}

TEST_F(Detection, CheckPageMode) {
  Serve();
  struct Case {
    const char *path;
    bool requireGlobal;
    const char *expected;
    int32_t status;
  } cases[] = {{"/mixed", true, "203.0.113.5", 1},
               {"/private", false, "192.168.1.1", 2},
               {"/private", true, "", 2},
               {"/nothing", true, "", 0},
               {"/missing", false, "", 404}};
  for (const Case &c : cases) {
    Settings.CheckScript = Url(c.path);
    int32_t status = -1;
    EXPECT_EQ(GetGlobalIPAddress(2, c.requireGlobal, &status), c.expected) << c.path;
    EXPECT_EQ(status, c.status) << c.path;
  }
  EXPECT_EQ(GetGlobalIPAddress(3, false), "");
}
