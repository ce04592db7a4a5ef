/*
 * Exercises the interface and IPv4 address tables that GetIfTable and GetIpAddrTable fill into
 * caller-sized buffers. The tables come first from the live system, then from a text file named by
 * VELK_FAKE_ADAPTERS, and last with the helper switched off through VELK_IPHELPER. Each query
 * follows one pattern: a call with too little room returns kErrorInsufficientBuffer and writes the
 * needed byte count into size, then a buffer of that size is allocated and the call repeated. The
 * environment variables are process-wide, and the tests that set them clear them again at the end.
 */
#include "platform/iphelper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/common/test_util.h"

namespace {

// Zero-filled bytes that the tests reinterpret as a table header followed by its rows; the size
// comes from a size probe or from IfTableSize/IpAddrTableSize.
std::vector<uint8_t> Room(uint32_t bytes) { return std::vector<uint8_t>(bytes); }

}  // namespace

TEST(IpHelper, SystemTablesHoldTheLoopbackInterface) {
  uint32_t size = 0;
  // A null table only asks for the needed size; as FakeTable shows, a true third argument orders
  // rows by index.
  ASSERT_EQ(GetIfTable(nullptr, &size, true), kErrorInsufficientBuffer);
  // The live system must list at least one interface, the loopback one looked for below.
  ASSERT_GE(size, IfTableSize(1));
  auto ifRoom = Room(size);
  auto *ifs = reinterpret_cast<MIB_IFTABLE *>(ifRoom.data());
  ASSERT_EQ(GetIfTable(ifs, &size, true), 0u);
  const MIB_IFROW *rows = ifs->table;
  uint32_t loIndex = 0;
  for (uint32_t i = 0; i < ifs->dwNumEntries; ++i)
    if (std::strcmp(reinterpret_cast<const char *>(rows[i].bDescr), "lo") == 0) {
      loIndex = rows[i].dwIndex;
      EXPECT_EQ(rows[i].dwType, kIfTypeLoopback);
      EXPECT_EQ(rows[i].dwDescrLen, 3u);
    }
  // Index zero stands for "not found", so the loop must have matched the loopback row.
  ASSERT_NE(loIndex, 0u);

  // Four bytes cannot hold the table, so this call fails and rewrites size with the bytes needed.
  size = 4;
  auto small = Room(size);
  ASSERT_EQ(GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE *>(small.data()), &size, false),
            kErrorInsufficientBuffer);
  auto addrRoom = Room(size);
  auto *addrs = reinterpret_cast<MIB_IPADDRTABLE *>(addrRoom.data());
  ASSERT_EQ(GetIpAddrTable(addrs, &size, false), 0u);
  bool found = false;
  const MIB_IPADDRROW *arows = addrs->table;
  for (uint32_t i = 0; i < addrs->dwNumEntries; ++i)
    if (arows[i].dwIndex == loIndex && arows[i].dwAddr == inet_addr("127.0.0.1")) found = true;
  EXPECT_TRUE(found);
}

TEST(IpHelper, FakeTable) {
  TempDir dir;
  // Lines starting with '#' and blank lines are skipped, and CRLF endings are accepted. The type
  // is a name or a plain number (71). The description is the rest of the line, with leading blanks
  // dropped but inner and trailing ones kept. An ip line may omit its mask.
  WriteTestFile(dir.file("t"),
                "# comment\n\nif 3 ppp WAN Miniport (PPP)\r\nif 1 ethernet  Realtek  PCIe \nif 2 slip sl0\n"
                "if 9 71 wifi\nip 1 203.0.113.5 255.255.255.0\nip 3 10.0.0.1\n");
  setenv("VELK_FAKE_ADAPTERS", dir.file("t").c_str(), 1);
  // Room for exactly the four interface rows in the file.
  uint32_t size = IfTableSize(4);
  auto room = Room(size);
  auto *ifs = reinterpret_cast<MIB_IFTABLE *>(room.data());
  ASSERT_EQ(GetIfTable(ifs, &size, false), 0u);
  ASSERT_EQ(ifs->dwNumEntries, 4u);
  const MIB_IFROW *rows = ifs->table;
  EXPECT_EQ(rows[0].dwIndex, 3u);
  EXPECT_EQ(rows[0].dwType, kIfTypePpp);
  EXPECT_STREQ(reinterpret_cast<const char *>(rows[0].bDescr), "WAN Miniport (PPP)");
  EXPECT_EQ(rows[1].dwType, kIfTypeEthernet);
  EXPECT_STREQ(reinterpret_cast<const char *>(rows[1].bDescr), "Realtek  PCIe ");
  EXPECT_EQ(rows[2].dwType, kIfTypeSlip);
  EXPECT_EQ(rows[3].dwType, 71u);
  // With sorting requested, the row with index 1 comes first, although the file lists index 3
  // first.
  ASSERT_EQ(GetIfTable(ifs, &size, true), 0u);
  EXPECT_EQ(rows[0].dwIndex, 1u);

  size = IpAddrTableSize(2);
  auto aroom = Room(size);
  auto *addrs = reinterpret_cast<MIB_IPADDRTABLE *>(aroom.data());
  ASSERT_EQ(GetIpAddrTable(addrs, &size, false), 0u);
  ASSERT_EQ(addrs->dwNumEntries, 2u);
  const MIB_IPADDRROW *arows = addrs->table;
  EXPECT_EQ(arows[0].dwAddr, inet_addr("203.0.113.5"));
  EXPECT_EQ(arows[0].dwIndex, 1u);
  EXPECT_EQ(arows[1].dwAddr, inet_addr("10.0.0.1"));
  EXPECT_EQ(arows[1].dwIndex, 3u);

  // Every listed line must make GetIfTable fail, even an address-line error, so the whole file is
  // parsed on each call.
  for (const char *bad :
       {"if x ethernet a\n", "if 1 strange a\n", "ip 1 300.0.0.1\n", "route 1 2\n", "if 1\n"}) {
    WriteTestFile(dir.file("t"), bad);
    size = IfTableSize(4);
    EXPECT_NE(GetIfTable(ifs, &size, false), 0u) << bad;
  }
  // A missing file is an error, not an empty table.
  setenv("VELK_FAKE_ADAPTERS", dir.file("missing").c_str(), 1);
  EXPECT_NE(GetIfTable(ifs, &size, false), 0u);
  unsetenv("VELK_FAKE_ADAPTERS");
}

TEST(IpHelper, UnavailableMode) {
  // In this mode IpHelperAvailable is false and table calls fail even with enough room; unsetting
  // the variable restores availability.
  setenv("VELK_IPHELPER", "unavailable", 1);
  EXPECT_FALSE(IpHelperAvailable());
  uint32_t size = IfTableSize(6);
  auto room = Room(size);
  EXPECT_NE(GetIfTable(reinterpret_cast<MIB_IFTABLE *>(room.data()), &size, false), 0u);
  unsetenv("VELK_IPHELPER");
  EXPECT_TRUE(IpHelperAvailable());
}
