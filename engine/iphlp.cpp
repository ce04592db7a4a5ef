#include "engine/iphlp.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "engine/filefault.h"
#include "engine/global.h"
#include "engine/misc.h"
#include "engine/sockcmd.h"
#include "platform/file.h"
#include "platform/iphelper.h"

std::optional<std::vector<std::string>> IPCheckList;
int32_t IPCheckIndex = 0;

namespace {

// The tables are read into two blocks made on first use and kept; each is lent to one
// operation at a time, and a nested user finds it taken and gets nothing. They start with room
// for 6 rows and grow when the system has more interfaces or addresses than that.
constexpr uint32_t kRows = 6;

struct TableBlock {
  void *data = nullptr;
  uint32_t room = 0;
  bool taken = false;
  ~TableBlock() { std::free(data); }
};
TableBlock g_ifBlock{nullptr, IfTableSize(kRows)};        // 5,164 bytes
TableBlock g_addrBlock{nullptr, IpAddrTableSize(kRows)};  // 148 bytes

void *TakeBlock(TableBlock &b) {
  if (b.taken) return nullptr;
  if (!b.data) b.data = std::calloc(b.room + 10, 1);
  if (!b.data) return nullptr;
  b.taken = true;
  return b.data;
}

void GiveBack(TableBlock &b) { b.taken = false; }

// Reads one table into its taken block, growing the block while the system asks for more room.
template <typename Table, typename Call>
uint32_t FillTable(TableBlock &b, Call call) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto *table = static_cast<Table *>(b.data);
    table->dwNumEntries = 0;
    uint32_t size = b.room;
    uint32_t r = call(table, &size);
    if (r != kErrorInsufficientBuffer || size <= b.room) return r;
    void *bigger = std::calloc(size + 10, 1);
    if (!bigger) return r;
    std::free(b.data);
    b.data = bigger;
    b.room = size;
  }
  return kErrorInsufficientBuffer;
}

// The IP helper is looked for on every call until it is there; without it a call returns 1.
uint32_t CallGetIfTable(TableBlock &b) {
  if (!IpHelperAvailable()) return 1;
  return FillTable<MIB_IFTABLE>(b, [](MIB_IFTABLE *t, uint32_t *size) { return GetIfTable(t, size, false); });
}

uint32_t CallGetIpAddrTable(TableBlock &b) {
  if (!IpHelperAvailable()) return 1;
  return FillTable<MIB_IPADDRTABLE>(
      b, [](MIB_IPADDRTABLE *t, uint32_t *size) { return GetIpAddrTable(t, size, false); });
}

// Rows that fit the block (a table never claims more than it holds).
template <typename Table>
uint32_t RowCount(const TableBlock &b) {
  constexpr uint32_t kHeader = offsetof(Table, table);
  constexpr uint32_t kRow = sizeof(Table::table[0]);
  const uint32_t n = static_cast<const Table *>(b.data)->dwNumEntries;
  const uint32_t fits = (b.room - kHeader) / kRow;
  return n < fits ? n : fits;
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool StartsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

unsigned char Fold(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

// Descr begins with Name, letters compared without case (second bytes of Shift-JIS characters
// compared exactly).
bool DescrBeginsWith(const uint8_t *descr, size_t descrLen, const std::string &name) {
  if (name.size() > descrLen) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char a = descr[i], b = static_cast<unsigned char>(name[i]);
    if (IsLeadByte(b) && i + 1 < name.size()) {
      if (a != b || descr[i + 1] != static_cast<unsigned char>(name[i + 1])) return false;
      ++i;
      continue;
    }
    if (Fold(a) != Fold(b)) return false;
  }
  return true;
}

size_t DescrLength(const MIB_IFROW &row) {
  size_t n = row.dwDescrLen < sizeof row.bDescr ? row.dwDescrLen : sizeof row.bDescr;
  const void *nul = std::memchr(row.bDescr, 0, n);
  return nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - row.bDescr) : n;
}

std::string AddressText(uint32_t addrNet) { return IPToStr(reinterpret_cast<const uint8_t *>(&addrNet)); }

// The host name's address, unless it is a loopback one: Debian and others map the host name to
// 127.0.1.1, which is never the machine's global address. `dropped` tells that one was dropped.
std::string HostNameAddress(bool *dropped = nullptr) {
  std::string ip = GetHostNameAddress();
  const bool loopback = ip.rfind("127.", 0) == 0;
  if (dropped) *dropped = loopback;
  if (loopback) ip.clear();
  return ip;
}

// A dotted address with a part above 255 (such as 999.999.999.999 on a page) is no address.
bool HasPartAbove255(const std::string &S) {
  int part = 0;
  for (char c : S) {
    if (c >= '0' && c <= '9') {
      part = part * 10 + (c - '0');
      if (part > 255) return true;
    } else {
      part = 0;
    }
  }
  return false;
}

}  // namespace

bool IsInvalidIPAddress(const std::string &S) {
  return S.empty() || StartsWith(S, "255.") || StartsWith(S, "0.") || StartsWith(S, "127.0.0.") ||
         HasPartAbove255(S);
}

bool IsGlobalIPAddress(const std::string &S) {
  if (IsInvalidIPAddress(S)) return false;
  if (StartsWith(S, "192.168.") || StartsWith(S, "10.")) return false;
  if (StartsWith(S, "172.")) {
    std::string second = S.substr(4, 4);
    second = second.substr(0, second.find('.'));
    bool digits = !second.empty() && second.find_first_not_of("0123456789") == std::string::npos;
    int v = digits ? std::atoi(second.c_str()) : 0;
    return !(v >= 16 && v <= 31);
  }
  if (S == "0.0.0.0" || S == "127.0.0.1") return false;
  return true;
}

namespace {

// The adapter walk of GetAdapterIPAddress. otherUplink (automatic walk only) tells whether an
// interface of another type than Ethernet, PPP, SLIP or loopback (a wg or tun tunnel) holds a
// usable address.
std::string AdapterAddress(const std::string &Name, bool *otherUplink) {
  std::string result;
  if (otherUplink) *otherUplink = false;
  if (!TakeBlock(g_ifBlock)) return result;
  if (CallGetIfTable(g_ifBlock) != 0) {
    GiveBack(g_ifBlock);
    return result;
  }
  if (!TakeBlock(g_addrBlock)) {
    GiveBack(g_ifBlock);
    return result;
  }
  if (CallGetIpAddrTable(g_addrBlock) != 0) {
    GiveBack(g_addrBlock);
    GiveBack(g_ifBlock);
    return result;
  }

  const MIB_IFROW *ifRows = static_cast<MIB_IFTABLE *>(g_ifBlock.data)->table;
  const MIB_IPADDRROW *addrRows = static_cast<MIB_IPADDRTABLE *>(g_addrBlock.data)->table;
  const uint32_t ifCount = RowCount<MIB_IFTABLE>(g_ifBlock);
  const uint32_t addrCount = RowCount<MIB_IPADDRTABLE>(g_addrBlock);
  bool done = false;
  for (uint32_t i = 0; i < ifCount && !done; ++i) {
    const MIB_IFROW &row = ifRows[i];
    if (!Name.empty()) {
      if (!DescrBeginsWith(row.bDescr, DescrLength(row), Name)) continue;
      for (uint32_t a = 0; a < addrCount; ++a) {
        if (addrRows[a].dwIndex != row.dwIndex) continue;
        result = AddressText(addrRows[a].dwAddr);
        break;
      }
      done = true;
      continue;
    }
    const bool counted =
        row.dwType == kIfTypeEthernet || row.dwType == kIfTypePpp || row.dwType == kIfTypeSlip;
    if (!counted && row.dwType == kIfTypeLoopback) continue;
    for (uint32_t a = 0; a < addrCount; ++a) {
      if (addrRows[a].dwIndex != row.dwIndex) continue;
      std::string text = AddressText(addrRows[a].dwAddr);
      if (IsInvalidIPAddress(text)) continue;
      if (!counted) {
        if (otherUplink) *otherUplink = true;
        continue;
      }
      result = text;
      if (IsGlobalIPAddress(text)) {
        done = true;
        break;
      }
    }
  }
  GiveBack(g_addrBlock);
  GiveBack(g_ifBlock);
  return result;
}

}  // namespace

std::string GetAdapterIPAddress(const std::string &Name) { return AdapterAddress(Name, nullptr); }

std::string GetLocalIPAddress() { return GetAdapterIPAddress(""); }

uint32_t GetAdapterList(std::vector<std::string> &List) {
  if (!TakeBlock(g_ifBlock)) return kErrorNotSupported;
  uint32_t result = CallGetIfTable(g_ifBlock);
  if (result == 0) {
    const MIB_IFROW *rows = static_cast<MIB_IFTABLE *>(g_ifBlock.data)->table;
    const uint32_t count = RowCount<MIB_IFTABLE>(g_ifBlock);
    for (uint32_t i = 0; i < count; ++i) {
      const MIB_IFROW &row = rows[i];
      if (row.dwType == kIfTypeLoopback || row.bDescr[0] == 0) continue;
      std::string descr(reinterpret_cast<const char *>(row.bDescr), DescrLength(row));
      while (!descr.empty() && static_cast<unsigned char>(descr.back()) <= ' ') descr.pop_back();
      List.push_back(descr);
    }
  }
  GiveBack(g_ifBlock);
  return result;
}

void LoadIPCheckList() {
  if (IPCheckList) return;
  IPCheckList.emplace();
  std::string text;
  // A file that cannot be read gives no pages (and is read again by the next detection).
  if (!NonFatal([&] { ReadWholeFile(AppDir + "ipcheck.dat", text); })) return;
  // Lines end at CR LF, CR or LF; an empty line or a Ctrl-Z ends the list.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n\x1a", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (line.empty()) break;
    size_t b = 0, e = line.size();
    while (b < e && IsBlankOrControl(line[b])) ++b;
    while (e > b && IsBlankOrControl(line[e - 1])) --e;
    if (e > b) IPCheckList->push_back(line.substr(b, e - b));
    if (end >= text.size() || text[end] == '\x1a') break;
    pos = end + 1;
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
}

std::string GetGlobalIPAddress(int Mode, bool RequireGlobal, int32_t *Status) {
  std::string ip;
  int32_t status = 0;
  switch (Mode) {
    case 0: {
      // A dropped loopback host-name address and an address on a tunnel (the only uplink of
      // many hosts) count as found but not global, so the pages are tried.
      bool otherUplink = false, droppedLoopback = false;
      ip = AdapterAddress("", &otherUplink);
      if (ip.empty()) ip = HostNameAddress(&droppedLoopback);
      const bool found = !ip.empty() || droppedLoopback || otherUplink;
      if (RequireGlobal && found && !IsGlobalIPAddress(ip)) {
        ip.clear();
        if (!Scheduler.CurrentIPCheckURL.empty()) {
          CheckIPByURL(Scheduler.CurrentIPCheckURL, ip, false);
          if (ip.empty()) Scheduler.CurrentIPCheckURL.clear();
        }
        LoadIPCheckList();
        while (ip.empty() && IPCheckList && !IPCheckList->empty()) {
          if (IPCheckIndex < 0 || static_cast<size_t>(IPCheckIndex) >= IPCheckList->size()) IPCheckIndex = 0;
          // A copy: the fetch pumps window messages, and a detection started from one of them may
          // change or discard the list meanwhile.
          const std::string page = (*IPCheckList)[static_cast<size_t>(IPCheckIndex)];
          CheckIPByURL(page, ip, false);
          if (!IPCheckList) break;
          auto &list = *IPCheckList;
          const size_t at = static_cast<size_t>(IPCheckIndex);
          if (!ip.empty())
            ++IPCheckIndex;
          else if (at < list.size() && list[at] == page)
            list.erase(list.begin() + IPCheckIndex);
          if (static_cast<size_t>(IPCheckIndex) >= list.size()) IPCheckIndex = 0;
        }
        if (IPCheckList && IPCheckList->empty()) IPCheckList.reset();
      }
      break;
    }
    case 1:
      ip = GetAdapterIPAddress(Settings.CheckAdapterName);
      if (ip.empty()) ip = HostNameAddress();
      break;
    case 2:
      status = CheckIPByURL(Settings.CheckScript, ip, true);
      break;
    default:
      break;
  }
  if (RequireGlobal && !ip.empty() && !IsGlobalIPAddress(ip)) ip.clear();
  if (Status) *Status = status;
  return ip;
}
