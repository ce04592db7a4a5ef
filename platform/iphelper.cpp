/*
 * Builds the interface table and the IPv4 address table, either from the running system or from a
 * text file named by VELK_FAKE_ADAPTERS, and copies them into the caller's fixed-layout rows. Read
 * checks IpHelperAvailable and then fills a Tables pair with ReadFake or ReadSystem. GetIfTable
 * and GetIpAddrTable reread the tables on every call and can sort them. With no buffer or too
 * little room they only report the bytes needed, so a caller calls once to learn the size and
 * again to fill.
 */
#include "platform/iphelper.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One interface before it is copied into a row; type is a kIfType value, or any number a fake file
// gives.
struct Interface {
  uint32_t index = 0;
  uint32_t type = kIfTypeOther;
  std::string descr;
};

struct Address {
  uint32_t index = 0;
  uint32_t addr = 0;  // network order
  uint32_t mask = 0;
};

struct Tables {
  std::vector<Interface> ifs;
  std::vector<Address> addrs;
};

// An unset and an empty VELK_FAKE_ADAPTERS both mean the system tables are read.
const char *FakePath() {
  const char *p = std::getenv("VELK_FAKE_ADAPTERS");
  return (p && *p) ? p : nullptr;
}

// Accepts a type name or a plain decimal number, so "6" gives the same 6 as "ethernet"; ok is
// false for trailing characters such as "6x".
uint32_t TypeFromName(const std::string &s, bool &ok) {
  ok = true;
  if (s == "ethernet") return kIfTypeEthernet;
  if (s == "ppp") return kIfTypePpp;
  if (s == "slip") return kIfTypeSlip;
  if (s == "loopback") return kIfTypeLoopback;
  if (s == "other") return kIfTypeOther;
  char *end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 10);
  ok = !s.empty() && end && *end == 0 && v <= 0xFFFFFFFFul;
  return static_cast<uint32_t>(v);
}

// Signs are refused because strtoul would accept "-1" and wrap it to 4294967295; more than ten
// digits cannot fit, and 4294967296 fails the range test.
bool ParseIndex(const std::string &s, uint32_t &out) {
  if (s.empty() || s.size() > 10) return false;
  char *end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 10);
  if (!end || *end || v > 0xFFFFFFFFul || s[0] == '-' || s[0] == '+') return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Lines: "if <index> <type> <description...>" and "ip <index> <address> [<mask>]"; '#' starts a
// comment line. A malformed line makes the whole table unreadable.
bool ReadFake(const char *path, Tables &t) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream ls(line);
    std::string kind;
    if (!(ls >> kind) || kind[0] == '#') continue;
    std::string idx;
    uint32_t index;
    if (!(ls >> idx) || !ParseIndex(idx, index)) return false;
    if (kind == "if") {
      std::string type;
      if (!(ls >> type)) return false;
      Interface i;
      i.index = index;
      bool ok;
      i.type = TypeFromName(type, ok);
      if (!ok) return false;
      std::string rest;
      // The rest of the line, after leading blanks, is the description, cut to 255 bytes so bDescr
      // keeps room for its NUL.
      std::getline(ls, rest);
      size_t b = rest.find_first_not_of(" \t");
      i.descr = b == std::string::npos ? "" : rest.substr(b);
      if (i.descr.size() > 255) i.descr.resize(255);
      t.ifs.push_back(std::move(i));
    } else if (kind == "ip") {
      std::string addr, mask = "255.255.255.0";
      if (!(ls >> addr)) return false;
      // When the line has no fourth word this read extracts nothing and mask keeps 255.255.255.0.
      ls >> mask;
      Address a;
      a.index = index;
      if (inet_pton(AF_INET, addr.c_str(), &a.addr) != 1) return false;
      if (inet_pton(AF_INET, mask.c_str(), &a.mask) != 1) return false;
      t.addrs.push_back(a);
    } else {
      return false;
    }
  }
  return !in.bad();
}

uint32_t TypeOfLink(int sock, const char *name) {
  ifreq req{};
  // The ifreq is zeroed, so copying at most IFNAMSIZ-1 bytes leaves the name NUL-terminated.
  std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
  // The hardware address family gives the link kind; an interface the ioctl cannot query counts as
  // other.
  if (ioctl(sock, SIOCGIFHWADDR, &req) != 0) return kIfTypeOther;
  switch (req.ifr_hwaddr.sa_family) {
    case ARPHRD_ETHER:
      return kIfTypeEthernet;
    case ARPHRD_PPP:
      return kIfTypePpp;
    case ARPHRD_SLIP:
    case ARPHRD_CSLIP:
    case ARPHRD_SLIP6:
    case ARPHRD_CSLIP6:
      return kIfTypeSlip;
    case ARPHRD_LOOPBACK:
      return kIfTypeLoopback;
    default:
      return kIfTypeOther;
  }
}

bool ReadSystem(Tables &t) {
  struct if_nameindex *names = if_nameindex();
  if (!names) return false;
  // Without this socket every interface is still listed, with type other.
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (struct if_nameindex *n = names; n->if_index != 0 && n->if_name; ++n) {
    Interface i;
    i.index = n->if_index;
    i.type = sock >= 0 ? TypeOfLink(sock, n->if_name) : kIfTypeOther;
    i.descr = n->if_name;
    t.ifs.push_back(std::move(i));
  }
  if (sock >= 0) close(sock);
  if_freenameindex(names);

  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (ifaddrs *a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
    Address r;
    // Addresses are tied to interfaces by name; one whose name has no index is dropped, and one
    // with no netmask keeps mask 0.
    r.index = if_nametoindex(a->ifa_name);
    if (r.index == 0) continue;
    r.addr = reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr;
    if (a->ifa_netmask) r.mask = reinterpret_cast<const sockaddr_in *>(a->ifa_netmask)->sin_addr.s_addr;
    t.addrs.push_back(r);
  }
  freeifaddrs(list);
  return true;
}

uint32_t Read(Tables &t) {
  // Availability is checked before the fake file, so VELK_IPHELPER=unavailable wins over
  // VELK_FAKE_ADAPTERS; any read failure becomes kErrorNotSupported.
  if (!IpHelperAvailable()) return kErrorNotSupported;
  const char *fake = FakePath();
  bool ok = fake ? ReadFake(fake, t) : ReadSystem(t);
  return ok ? 0 : kErrorNotSupported;
}

}  // namespace

bool IpHelperAvailable() {
  const char *mode = std::getenv("VELK_IPHELPER");
  return !(mode && std::strcmp(mode, "unavailable") == 0);
}

uint32_t GetIfTable(MIB_IFTABLE *Table, uint32_t *Size, bool Order) {
  if (!Size) return kErrorInvalidParameter;
  Tables t;
  if (uint32_t r = Read(t)) return r;
  // stable_sort keeps rows with equal indexes in the order they were read.
  if (Order)
    std::stable_sort(t.ifs.begin(), t.ifs.end(),
                     [](const Interface &a, const Interface &b) { return a.index < b.index; });
  // Two interfaces need 4 + 2 * 860 = 1724 bytes.
  uint32_t need = IfTableSize(static_cast<uint32_t>(t.ifs.size()));
  if (!Table || *Size < need) {
    *Size = need;
    return kErrorInsufficientBuffer;
  }
  Table->dwNumEntries = static_cast<uint32_t>(t.ifs.size());
  MIB_IFROW *rows = Table->table;
  for (size_t k = 0; k < t.ifs.size(); ++k) {
    MIB_IFROW &row = rows[k];
    // Zeroing leaves every counter and status field 0 and supplies the NUL after the description.
    std::memset(&row, 0, sizeof row);
    const Interface &i = t.ifs[k];
    // Each description byte is widened on its own into the 16-bit name, so "eth0" becomes four
    // code units.
    for (size_t c = 0; c < i.descr.size() && c < 255; ++c)
      row.wszName[c] = static_cast<unsigned char>(i.descr[c]);
    row.dwIndex = i.index;
    row.dwType = i.type;
    std::memcpy(row.bDescr, i.descr.data(), i.descr.size());
    // Counts the NUL: "eth0" gives 5.
    row.dwDescrLen = static_cast<uint32_t>(i.descr.size() + 1);
  }
  return 0;
}

uint32_t GetIpAddrTable(MIB_IPADDRTABLE *Table, uint32_t *Size, bool Order) {
  if (!Size) return kErrorInvalidParameter;
  Tables t;
  if (uint32_t r = Read(t)) return r;
  if (Order)
    std::stable_sort(t.addrs.begin(), t.addrs.end(),
                     [](const Address &a, const Address &b) { return ntohl(a.addr) < ntohl(b.addr); });
  // Three addresses need 4 + 3 * 24 = 76 bytes.
  uint32_t need = IpAddrTableSize(static_cast<uint32_t>(t.addrs.size()));
  if (!Table || *Size < need) {
    *Size = need;
    return kErrorInsufficientBuffer;
  }
  Table->dwNumEntries = static_cast<uint32_t>(t.addrs.size());
  MIB_IPADDRROW *rows = Table->table;
  for (size_t k = 0; k < t.addrs.size(); ++k) {
    MIB_IPADDRROW &row = rows[k];
    std::memset(&row, 0, sizeof row);
    const Address &a = t.addrs[k];
    row.dwAddr = a.addr;
    row.dwIndex = a.index;
    row.dwMask = a.mask;
    row.dwBCastAddr = 1;
    row.dwReasmSize = 65535;
  }
  return 0;
}
