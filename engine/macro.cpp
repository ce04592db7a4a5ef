#include "engine/macro.h"

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/iphlp.h"
#include "engine/misc.h"
#include "engine/sockcmd.h"

namespace {

// A value may hold tags again (a user name "<D>"); a value holding its own tag would expand
// for ever. Past these bounds the scan stops and the rest of the text is left as it stands.
constexpr int kMaxExpansions = 256;
constexpr size_t kMaxResultSize = 16 * 1024;

constexpr int kMaxOptionItems = 40;

template <size_t N>
std::string Field(const char (&field)[N]) {
  return std::string(FieldText(field));
}

unsigned g_noAddressCount = 0;

// The address chain without the event's own address: the last detected address, the
// definition's IP-check page, automatic detection, a local adapter, "0.0.0.0".
std::string DetectedAddress() {
  if (!Settings.CheckIPAddress.empty()) return Settings.CheckIPAddress;
  if (!Scheduler.CurrentIPCheckURL.empty()) {
    std::string ip;
    CheckIPByURL(Scheduler.CurrentIPCheckURL, ip, false);
    if (!ip.empty()) return ip;
  }
  std::string ip = GetGlobalIPAddress(0, true);
  if (!ip.empty()) return ip;
  ip = GetLocalIPAddress();
  if (!ip.empty()) return ip;
  ++g_noAddressCount;
  return "0.0.0.0";
}

std::vector<std::string> OptionItems(const EVENT_DATA *Event) {
  char text[sizeof Event->Options + 1] = {};
  std::string_view options = FieldText(Event->Options);
  std::memcpy(text, options.data(), options.size());
  char *items[kMaxOptionItems] = {};
  int count = 0;
  SplitString(count, items, kMaxOptionItems - 1, text, '\n');
  return std::vector<std::string>(items, items + count);
}

// The value of an O tag: Second is the character after the O ('\0' for <O>).
std::string OptionValue(const EVENT_DATA *Event, char Second) {
  std::vector<std::string> items = OptionItems(Event);
  int count = static_cast<int>(items.size());
  if (Second >= '1' && Second <= '9') {
    int n = Second - '0';
    if (count < 2 * n) return "";
    return items[2 * n - 2] + items[2 * n - 1];
  }
  if (Second == 'I') {
    if (count <= 2) return "";
    bool known = !Settings.CheckIPAddress.empty() || !FieldText(Event->FixedIP).empty();
    return known ? items[count - 2] : items[count - 1];
  }
  std::string all;
  for (const auto &item : items) all += item;
  return all;
}

std::string SiteName(const EVENT_DATA *Event) {
  std::string host = Field(Event->Host), domain = Field(Event->Domain);
  if (host.empty()) return domain;
  if (domain.empty()) return host;
  if (host.back() == '.' || domain.front() == '.') return host + domain;
  return host + "." + domain;
}

// The value of a tag, or nothing when the tag is not one of ExpandMacro's.
std::optional<std::string> MacroValue(std::string_view Name, const EVENT_DATA *Event) {
  if (Name[0] == '*') return std::string();
  if (Name[0] == 'O' || Name[0] == 'o') {
    std::string v = OptionValue(Event, Name.size() > 1 ? Name[1] : '\0');
    return Name[0] == 'o' ? UrlEncode(v) : v;
  }
  if (Name.size() != 1) return std::nullopt;
  auto user = [&] {
    std::string u = Field(Event->User);
    return u.empty() ? Field(Event->Host) : u;
  };
  switch (Name[0]) {
    case 'D':
      return Field(Event->Domain);
    case 'U':
      return user();
    case 'u':
      return UrlEncode(user());
    case 'P':
      return Field(Event->Password);
    case 'p':
      return UrlEncode(FieldText(Event->Password));
    case 'H': {
      std::string h = Field(Event->Host);
      return h.empty() ? Field(Event->Domain) : h;
    }
    case 'S':
      return SiteName(Event);
    case 'I': {
      std::string fixed = Field(Event->FixedIP);
      return fixed.empty() ? Settings.CheckIPAddress : fixed;
    }
    case 'i': {
      std::string fixed = Field(Event->FixedIP);
      return fixed.empty() ? DetectedAddress() : fixed;
    }
    case 'n':
      return std::string("\n");
    case 'r':
      return std::string("\r");
    default:
      return std::nullopt;
  }
}

// The scan shared by both expansions. Value gives the text of a tag or nothing for a tag
// that stays in place. Scanning resumes at the start of each inserted value.
void Scan(std::string_view Template, const std::function<std::optional<std::string>(std::string_view)> &Value,
          std::string &Result) {
  Result.assign(Template);
  size_t pos = 0;
  size_t lt = std::string::npos;
  int expansions = 0;
  while (pos < Result.size()) {
    char c = Result[pos];
    if (c == '<') {
      lt = pos++;
      continue;
    }
    if (c == '>' && lt != std::string::npos) {
      size_t len = pos - lt - 1;
      if (len >= 1 && len <= 3) {
        std::optional<std::string> v = Value(std::string_view(Result).substr(lt + 1, len));
        if (v) {
          if (++expansions > kMaxExpansions || Result.size() + v->size() > kMaxResultSize) return;
          Result.replace(lt, len + 2, *v);
          pos = lt;
          lt = std::string::npos;
          continue;
        }
        lt = std::string::npos;
      }
    }
    ++pos;
  }
}

}  // namespace

void ExpandMacro(std::string_view Template, const EVENT_DATA *Event, std::string &Result) {
  if (!Event) {
    Result.assign(Template);
    return;
  }
  Scan(
      Template, [Event](std::string_view name) { return MacroValue(name, Event); }, Result);
}

void ExpandIPMacro(std::string_view Template, const EVENT_DATA * /*Event*/, std::string &Result) {
  std::optional<std::string> address;
  Scan(
      Template,
      [&address](std::string_view name) -> std::optional<std::string> {
        if (name != "i" && name != "I") return std::nullopt;
        if (!address) address = DetectedAddress();
        return address;
      },
      Result);
}

unsigned NoAddressCount() { return g_noAddressCount; }
