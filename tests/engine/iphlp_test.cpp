#include "engine/iphlp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/global.h"
#include "platform/iphelper.h"
#include "tests/common/test_util.h"

namespace {

// Points the interface tables at a fake adapter table for the life of the object.
class FakeAdapters {
 public:
  explicit FakeAdapters(const std::string &table) {
    WriteTestFile(dir_.file("adapters"), table);
    setenv("VELK_FAKE_ADAPTERS", dir_.file("adapters").c_str(), 1);
  }
  ~FakeAdapters() { unsetenv("VELK_FAKE_ADAPTERS"); }

 private:
  TempDir dir_;
};

}  // namespace

TEST(IPAddress, InvalidAddresses) {
  struct Case {
    const char *s;
    bool invalid;
  } cases[] = {{"", true},
               {"255.255.255.255", true},
               {"255.1.2.3", true},
               {"0.1.2.3", true},
               {"0.0.0.0", true},
               {"127.0.0.1", true},
               {"127.0.0.5", true},
               {"127.1.2.3", false},
               {"127.0.1.1", false},
               {"10.0.0.1", false},
               {"203.0.113.5", false},
               // A part above 255 is no address.
               {"999.999.999.999", true},
               {"203.0.113.256", true},
               {"1.256.1.1", true},
               {"255.0.0.0", true}};
  for (const Case &c : cases) EXPECT_EQ(IsInvalidIPAddress(c.s), c.invalid) << c.s;
}

TEST(IPAddress, GlobalAddresses) {
  struct Case {
    const char *s;
    bool global;
  } cases[] = {
      {"10.0.0.1", false},   {"192.168.0.1", false}, {"172.16.0.1", false}, {"172.31.255.255", false},
      {"172.15.0.1", true},  {"172.32.0.1", true},   {"169.254.1.1", true}, {"100.64.0.1", true},
      {"127.1.2.3", true},   {"127.0.0.5", false},   {"0.1.2.3", false},    {"255.255.255.255", false},
      {"203.0.113.5", true}, {"172.x.0.1", true},    {"172.", true},        {"172.20", false},
      {"192.169.0.1", true}, {"11.0.0.1", true},     {"", false},
  };
  for (const Case &c : cases) EXPECT_EQ(IsGlobalIPAddress(c.s), c.global) << c.s;
}

TEST(AdapterAddress, AutomaticChoice) {
  struct Case {
    const char *name;
    const char *table;
    const char *expected;
  } cases[] = {
      {"first global wins over later ones",
       "if 1 ethernet eth0\nif 2 ppp ppp0\nip 1 203.0.113.5\nip 2 198.51.100.7\n", "203.0.113.5"},
      {"global after private", "if 1 ethernet eth0\nif 2 ppp ppp0\nip 1 192.168.0.2\nip 2 198.51.100.7\n",
       "198.51.100.7"},
      {"last usable when none is global",
       "if 1 ethernet eth0\nif 2 slip sl0\nip 1 192.168.0.2\nip 2 10.1.1.1\n", "10.1.1.1"},
      {"invalid addresses are skipped", "if 1 ethernet eth0\nip 1 0.0.0.0\nip 1 172.16.5.5\n", "172.16.5.5"},
      {"only invalid addresses", "if 1 ethernet eth0\nip 1 0.0.0.0\nip 1 127.0.0.1\n", ""},
      {"loopback and other types are not looked at",
       "if 1 loopback lo\nif 2 other tun0\nif 3 71 wlan0\nip 1 203.0.113.1\nip 2 203.0.113.2\nip 3 "
       "203.0.113.3\n",
       ""},
      {"slip and ppp count", "if 4 slip sl0\nif 5 ppp ppp0\nip 5 203.0.113.9\nip 4 10.0.0.4\n",
       "203.0.113.9"},
      {"interface table order decides",
       "if 2 ethernet eth1\nif 1 ethernet eth0\nip 1 203.0.113.1\nip 2 203.0.113.2\n", "203.0.113.2"},
      {"no adapters", "", ""},
      {"seven interfaces fit (the tables grow)",
       "if 1 ethernet a\nif 2 ethernet b\nif 3 ethernet c\nif 4 ethernet d\nif 5 ethernet e\nif 6 ethernet "
       "f\n"
       "if 7 ethernet g\nip 7 203.0.113.1\n",
       "203.0.113.1"},
      {"seven addresses fit",
       "if 1 ethernet a\nip 1 10.0.0.1\nip 1 10.0.0.2\nip 1 10.0.0.3\nip 1 10.0.0.4\nip 1 10.0.0.5\nip 1 "
       "10.0.0.6\n"
       "ip 1 203.0.113.1\n",
       "203.0.113.1"},
      {"six of each fit",
       "if 1 ethernet a\nif 2 ethernet b\nif 3 ethernet c\nif 4 ethernet d\nif 5 ethernet e\nif 6 ethernet "
       "f\n"
       "ip 6 203.0.113.6\n",
       "203.0.113.6"},
  };
  for (const Case &c : cases) {
    FakeAdapters fake(c.table);
    EXPECT_EQ(GetLocalIPAddress(), c.expected) << c.name;
    EXPECT_EQ(GetAdapterIPAddress(""), c.expected) << c.name;
  }
}

TEST(AdapterAddress, ByName) {
  FakeAdapters fake(
      "if 1 loopback Loopback Pseudo-Interface\n"
      "if 2 ethernet Realtek PCIe GbE Family Controller\n"
      "if 3 ethernet Realtek PCIe GbE #2\n"
      "if 4 ppp WAN Miniport (PPPOE)\n"
      "if 5 ethernet Zero Adapter\n"
      "ip 1 127.0.0.1\n"
      "ip 3 203.0.113.3\n"
      "ip 2 192.168.1.2\n"
      "ip 2 203.0.113.2\n"
      "ip 5 0.0.0.0\n"
      "ip 4 198.51.100.4\n");
  struct Case {
    const char *name;
    const char *expected;
  } cases[] = {
      {"Realtek", "192.168.1.2"},              // first matching interface, its first address row
      {"realtek pcie gbe #2", "203.0.113.3"},  // letters without case
      {"WAN", "198.51.100.4"},
      {"Loopback", "127.0.0.1"},                            // by name, the type does not matter
      {"Zero", "0.0.0.0"},                                  // whatever the first address is
      {"Realtek PCIe GbE Family Controller and more", ""},  // longer than every description
      {"Intel", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(GetAdapterIPAddress(c.name), c.expected) << c.name;
}

TEST(AdapterAddress, MatchingInterfaceWithoutAddressEndsTheSearch) {
  FakeAdapters fake("if 1 ethernet eth0\nif 2 ethernet eth0 alias\nip 2 203.0.113.2\n");
  EXPECT_EQ(GetAdapterIPAddress("eth0"), "");
}

TEST(AdapterList, Descriptions) {
  FakeAdapters fake(
      "if 1 loopback Loopback Pseudo-Interface\n"
      "if 2 ethernet Realtek PCIe GbE   \n"
      "if 3 ppp WAN Miniport\n"
      "if 4 ethernet\n"
      "if 5 slip sl0\n");
  std::vector<std::string> list{"kept"};
  EXPECT_EQ(GetAdapterList(list), 0u);
  EXPECT_EQ(list, (std::vector<std::string>{"kept", "Realtek PCIe GbE", "WAN Miniport", "sl0"}));
}

TEST(AdapterList, FortyInterfacesAreAllListed) {
  std::string table;
  for (int i = 1; i <= 40; ++i)
    table += "if " + std::to_string(i) + " ethernet veth" + std::to_string(i) + "\n";
  FakeAdapters fake(table);
  std::vector<std::string> list;
  EXPECT_EQ(GetAdapterList(list), 0u);
  ASSERT_EQ(list.size(), 40u);
  EXPECT_EQ(list.back(), "veth40");
}

TEST(AdapterList, FailuresAppendNothing) {
  {
    FakeAdapters fake("if 1 ethernet eth0\nbroken line\n");
    std::vector<std::string> list;
    EXPECT_NE(GetAdapterList(list), 0u);
    EXPECT_TRUE(list.empty());
  }
  {
    FakeAdapters fake("if 1 ethernet eth0\nip 1 203.0.113.1\n");
    setenv("VELK_IPHELPER", "unavailable", 1);
    std::vector<std::string> list;
    EXPECT_EQ(GetAdapterList(list), 1u);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(GetLocalIPAddress(), "");
    unsetenv("VELK_IPHELPER");
    // A later call finds the helper again.
    EXPECT_EQ(GetLocalIPAddress(), "203.0.113.1");
  }
}

TEST(AdapterList, RealInterfacesShowNoLoopback) {
  std::vector<std::string> list;
  uint32_t r = GetAdapterList(list);
  if (r == kErrorInsufficientBuffer) GTEST_SKIP() << "this machine has more than six interfaces";
  ASSERT_EQ(r, 0u);
  for (const auto &d : list) EXPECT_NE(d, "lo");
}

TEST(IPCheckListFile, PagesUpToTheFirstEmptyLine) {
  struct Case {
    const char *name;
    std::string file;
    std::vector<std::string> pages;
  } cases[] = {
      {"CR LF lines, blanks trimmed", "  http://a/ \r\nhttp://b/\t\r\n", {"http://a/", "http://b/"}},
      {"lines of blanks are not pages", "http://a/\n   \n\t\nhttp://b/\n", {"http://a/", "http://b/"}},
      {"an empty line ends the list", "http://a/\n\nhttp://b/\n", {"http://a/"}},
      {"an empty CR LF line ends the list", "http://a/\r\n\r\nhttp://b/\r\n", {"http://a/"}},
      {"a lone CR ends a line", "http://a/\rhttp://b/", {"http://a/", "http://b/"}},
      {"Ctrl-Z ends the list", "http://a/\n\x1ahttp://b/\n", {"http://a/"}},
      {"empty file", "", {}},
      {"empty first line", "\nhttp://a/\n", {}},
  };
  for (const Case &c : cases) {
    TempDir dir;
    SetAppDir(dir.path());
    WriteTestFile(dir.file("ipcheck.dat"), c.file);
    IPCheckList.reset();
    LoadIPCheckList();
    ASSERT_TRUE(IPCheckList.has_value()) << c.name;
    EXPECT_EQ(*IPCheckList, c.pages) << c.name;
  }
}

TEST(IPCheckListFile, ReadOnceAndMissingFileGivesNoPages) {
  TempDir dir;
  SetAppDir(dir.path());
  IPCheckList.reset();
  LoadIPCheckList();
  ASSERT_TRUE(IPCheckList.has_value());
  EXPECT_TRUE(IPCheckList->empty());
  WriteTestFile(dir.file("ipcheck.dat"), "http://a/\n");
  LoadIPCheckList();  // the list exists: the file is not read again
  EXPECT_TRUE(IPCheckList->empty());
  IPCheckList.reset();
  LoadIPCheckList();
  EXPECT_EQ(*IPCheckList, std::vector<std::string>{"http://a/"});
}
