#include "engine/iphlp.h"

#include <cstdlib>
#include <cstring>

#include "engine/global.h"
#include "engine/misc.h"
#include "engine/sockcmd.h"
#include "platform/file.h"
#include "platform/iphelper.h"

std::optional<std::vector<std::string>> IPCheckList;
int32_t IPCheckIndex = 0;

namespace {

// The tables are read into two blocks made on first use and kept; each is lent to one
// operation at a time, and a nested user finds it taken and gets nothing.
constexpr uint32_t kRows = 6;
constexpr uint32_t kIfTableRoom = IfTableSize(kRows);        // 5,164 bytes
constexpr uint32_t kAddrTableRoom = IpAddrTableSize(kRows);  // 148 bytes

struct TableBlock {
  void *data = nullptr;
  bool taken = false;
  ~TableBlock() { std::free(data); }
};
TableBlock g_ifBlock;
TableBlock g_addrBlock;

void *TakeBlock(TableBlock &b, uint32_t room) {
  if (b.taken) return nullptr;
  if (!b.data) b.data = std::calloc(room + 10, 1);
  if (!b.data) return nullptr;
  b.taken = true;
  return b.data;
}

void GiveBack(TableBlock &b) { b.taken = false; }

// The IP helper is looked for on every call until it is there; without it a call returns 1.
uint32_t CallGetIfTable(MIB_IFTABLE *Table, uint32_t *Size) {
  if (!IpHelperAvailable()) return 1;
  return GetIfTable(Table, Size, false);
}

uint32_t CallGetIpAddrTable(MIB_IPADDRTABLE *Table, uint32_t *Size) {
  if (!IpHelperAvailable()) return 1;
  return GetIpAddrTable(Table, Size, false);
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
// 127.0.1.1, which is never the machine's global address.
std::string HostNameAddress() {
  std::string ip = GetHostNameAddress();
  if (ip.rfind("127.", 0) == 0) ip.clear();
  return ip;
}

}  // namespace

bool IsInvalidIPAddress(const std::string &S) {
  return S.empty() || StartsWith(S, "255.") || StartsWith(S, "0.") || StartsWith(S, "127.0.0.");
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

std::string GetAdapterIPAddress(const std::string &Name) {
  std::string result;
  auto *ifs = static_cast<MIB_IFTABLE *>(TakeBlock(g_ifBlock, kIfTableRoom));
  if (!ifs) return result;
  ifs->dwNumEntries = 0;
  uint32_t size = kIfTableRoom;
  if (CallGetIfTable(ifs, &size) != 0) {
    GiveBack(g_ifBlock);
    return result;
  }
  auto *addrs = static_cast<MIB_IPADDRTABLE *>(TakeBlock(g_addrBlock, kAddrTableRoom));
  if (!addrs) {
    GiveBack(g_ifBlock);
    return result;
  }
  addrs->dwNumEntries = 0;
  size = kAddrTableRoom;
  if (CallGetIpAddrTable(addrs, &size) != 0) {
    GiveBack(g_addrBlock);
    GiveBack(g_ifBlock);
    return result;
  }

  const MIB_IFROW *ifRows = ifs->table;
  const MIB_IPADDRROW *addrRows = addrs->table;
  uint32_t ifCount = ifs->dwNumEntries < kRows ? ifs->dwNumEntries : kRows;
  uint32_t addrCount = addrs->dwNumEntries < kRows ? addrs->dwNumEntries : kRows;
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
    if (row.dwType != kIfTypeEthernet && row.dwType != kIfTypePpp && row.dwType != kIfTypeSlip) continue;
    for (uint32_t a = 0; a < addrCount; ++a) {
      if (addrRows[a].dwIndex != row.dwIndex) continue;
      std::string text = AddressText(addrRows[a].dwAddr);
      if (IsInvalidIPAddress(text)) continue;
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

std::string GetLocalIPAddress() { return GetAdapterIPAddress(""); }

uint32_t GetAdapterList(std::vector<std::string> &List) {
  auto *ifs = static_cast<MIB_IFTABLE *>(TakeBlock(g_ifBlock, kIfTableRoom));
  if (!ifs) return kErrorNotSupported;
  ifs->dwNumEntries = 0;
  uint32_t size = kIfTableRoom;
  uint32_t result = CallGetIfTable(ifs, &size);
  if (result == 0) {
    const MIB_IFROW *rows = ifs->table;
    uint32_t count = ifs->dwNumEntries < kRows ? ifs->dwNumEntries : kRows;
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
  if (!ReadWholeFile(AppDir + "ipcheck.dat", text)) return;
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
    case 0:
      ip = GetLocalIPAddress();
      if (ip.empty()) ip = HostNameAddress();
      if (RequireGlobal && !ip.empty() && !IsGlobalIPAddress(ip)) {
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
