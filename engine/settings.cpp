/*
 * Loads and saves the program settings held in the global Settings as keys of the ini file's
 * Option section. Reading goes through ReadIniString, which parses the file by hand. The typed
 * readers built on it use a default string when a key is missing and a fixed number when the text
 * does not parse, and LoadSettings then forces out-of-range numbers back into range. Writing cuts
 * every text to the 128 characters a later load reads back. The check-script credential is stored
 * as ScrambleAuth's Base64 text and read back through UnscrambleAuth.
 */
#include "engine/settings.h"

#include <cstdint>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/misc.h"
#include "platform/file.h"
#include "platform/profile.h"

namespace {

constexpr size_t kLineMax = 1024;
constexpr size_t kTextMax = SettingTextMax;
constexpr size_t kTextSize = kTextMax + 1;  // with the NUL
// The stored form of a 128-byte credential is its Base64 text: 172 characters.
constexpr size_t kAuthStoredSize = (kTextMax + 2) / 3 * 4 + 1;

// Joins repeated items with LF and never lets buf pass limit bytes. Once buf is full, further
// items are dropped, and each item is cut by CutSjis to the room left. For example, limit 128 with
// 126 bytes in buf leaves one byte after the LF.
void AppendItem(std::string &buf, std::string_view item, size_t limit) {
  if (!buf.empty()) {
    if (buf.size() >= limit) return;
    buf += '\n';
  }
  buf += CutSjis(item, limit - buf.size());
}

// Bytes up to 0x20 count as blanks, so control characters go along with spaces.
std::string TrimRight(std::string s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.pop_back();
  return s;
}

std::string_view TrimBoth(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

std::string ReadOption(const std::string &iniPath, const char *key, const char *def,
                       size_t size = kTextSize) {
  std::string v;
  ReadIniString("Option", key, def, iniPath, size, v);
  return v;
}

bool ReadBool(const std::string &iniPath, const char *key, const char *def) {
  return TrimBoth(ReadOption(iniPath, key, def)) == "1";
}

// def is used when the key is missing, and fallback only when the text read, default included,
// does not parse. So PingInterval reads 5 when absent but 10 when it holds "abc".
int ReadInt(const std::string &iniPath, const char *key, const char *def, int fallback) {
  int v;
  return ParseInt(ReadOption(iniPath, key, def), v) ? v : fallback;
}

void WriteRaw(const std::string &iniPath, const char *key, const std::string &value) {
  WritePrivateProfileString("Option", key, value.c_str(), iniPath);
}

// Texts are written as a later load can read them back: at most 128 characters.
void WriteOption(const std::string &iniPath, const char *key, std::string_view value) {
  WriteRaw(iniPath, key, std::string(CutSjis(value, kTextMax)));
}

void WriteBool(const std::string &iniPath, const char *key, bool value) {
  WriteOption(iniPath, key, value ? "1" : "0");
}

void WriteInt(const std::string &iniPath, const char *key, int value) {
  WriteOption(iniPath, key, std::to_string(value));
}

}  // namespace

// Accepts surrounding blanks and one sign, then decimal digits only. On any failure it returns
// false and leaves out unchanged.
bool ParseInt(std::string_view s, int &out) {
  s = TrimBoth(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // INT32_MAX + 1 is let through so "-2147483648" can be formed after negation; the check below
    // rejects "2147483648", and longer digit strings stop here before int64_t can overflow.
    if (v > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  out = static_cast<int>(v);
  return true;
}

void ReadIniString(std::string_view Section, std::string_view Key, std::string_view Default,
                   const std::string &FileName, size_t Size, std::string &Buf) {
  Buf.clear();
  // Size counts the NUL, so at most Size - 1 bytes are returned; Size 0 leaves no room at all, not
  // even for the default.
  const size_t limit = Size > 0 ? Size - 1 : 0;
  std::string text;
  if (FileExists(FileName) && ReadWholeFile(FileName, text)) {
    bool entered = false;
    size_t pos = 0;
    for (;;) {
      size_t lf = text.find('\n', pos);
      if (lf == std::string::npos) break;  // a last line without LF is not read
      std::string_view line = CutSjis(std::string_view(text).substr(pos, lf - pos), kLineMax);
      pos = lf + 1;
      size_t begin = 0;
      while (begin < line.size() && static_cast<unsigned char>(line[begin]) <= 0x20) ++begin;
      size_t end = begin;
      while (end < line.size() && static_cast<unsigned char>(line[end]) >= 0x20) ++end;
      std::string_view t = line.substr(begin, end - begin);
      // Blank lines and ';' comments are skipped inside and outside sections alike.
      if (t.empty() || t.front() == ';') continue;
      if (t.front() == '[' && t.back() == ']') {
        // Any section header after the wanted one ends the scan, so a later section of the same
        // name is never read.
        if (entered) break;  // only the first section of that name counts
        entered = SameProfileName(t.substr(1, t.size() - 2), Section);
        continue;
      }
      if (!entered) continue;
      // An empty Key returns every line of the section whole, LF-joined.
      if (Key.empty()) {
        AppendItem(Buf, t, limit);
        continue;
      }
      size_t eq = t.find('=');
      // Every line naming the key is appended, so a duplicated key yields both values joined by
      // LF, e.g. "a\nb".
      if (eq != std::string_view::npos && SameProfileName(t.substr(0, eq), Key))
        AppendItem(Buf, t.substr(eq + 1), limit);
    }
  }
  // An empty value such as "Log=" is treated like a missing key and gets the default.
  if (Buf.empty()) Buf = CutSjis(Default, limit);
}

void LoadSettings(const std::string &iniPath) {
  const std::string &f = iniPath;
  TSettings &s = Settings;
  s.Log = ReadBool(f, "Log", "0");
  s.Message = ReadBool(f, "Message", "0");
  s.IPChangedMessage = ReadBool(f, "IPChangedMessage", "0");
  s.SendTo = ReadOption(f, "SendTo", "");
  s.SMTPServer = TrimRight(ReadOption(f, "SMTPServer", ""));
  s.SMTPPort = ReadInt(f, "SMTPPort", "", 25);
  s.Proxy = ReadBool(f, "Proxy", "0");
  s.ProxyServer = TrimRight(ReadOption(f, "ProxyServer", ""));
  s.ProxyPort = ReadInt(f, "ProxyPort", "80", 80);
  s.Beep = ReadBool(f, "Beep", "0");
  s.PingMode = static_cast<uint8_t>(ReadInt(f, "PingMode", "0", 0) & 0xFF);
  s.PingHost = ReadOption(f, "PingHost", "");
  s.PingInterval = ReadInt(f, "PingInterval", "5", 10);
  // PingInterval and CheckInterval are only raised to their minimum; they have no upper bound.
  if (s.PingInterval < 2) s.PingInterval = 2;
  s.CheckScript = TrimRight(ReadOption(f, "CheckScript", ""));
  s.CheckScriptNeedAuth = ReadInt(f, "CheckScriptNeedAuth", "0", 1) != 0;
  // Read the stored form whole: it is a third longer than the text it holds.
  std::string auth = UnscrambleAuth(ReadOption(f, "CheckScriptAuth", "", kAuthStoredSize));
  s.CheckScriptAuth = TrimRight(std::string(CutSjis(auth, kTextMax)));
  s.CheckInterval = ReadInt(f, "CheckInterval", "10", 10);
  if (s.CheckInterval < 5) s.CheckInterval = 5;
  // Only the low four bits are kept, so CheckMode 18 reads as 2.
  s.CheckMode = static_cast<uint8_t>(ReadInt(f, "CheckMode", "0", 0) & 0x0F);
  s.CheckIPAddress = ReadOption(f, "CheckIPAddress", "");
  s.CheckNotPrivate = ReadInt(f, "CheckNotPrivate", "1", 1) != 0;
  s.CheckAdapterName = TrimRight(ReadOption(f, "CheckAdapterName", ""));
  s.EventInterval = ReadInt(f, "EventInterval", "60", 60);
  // Out-of-range values are reset to the default rather than clamped: EventInterval 5 becomes 60,
  // not 10.
  if (s.EventInterval < 10 || s.EventInterval > 1440) s.EventInterval = 60;
  s.NetworkTimeout = ReadInt(f, "NetworkTimeout", "120", 120);
  if (s.NetworkTimeout < 10 || s.NetworkTimeout > 300) s.NetworkTimeout = 120;
  s.RcvBufferSize = ReadInt(f, "RcvBufferSize", "15360", 15360);
  if (s.RcvBufferSize < 5120 || s.RcvBufferSize > 1024000) s.RcvBufferSize = 15360;
}

// Writes neither CheckIPAddress, which SaveCheckIPAddress writes alone, nor NetworkTimeout and
// RcvBufferSize.
void SaveSettings(const std::string &iniPath) {
  const std::string &f = iniPath;
  const TSettings &s = Settings;
  WriteBool(f, "Log", s.Log);
  WriteBool(f, "Message", s.Message);
  WriteBool(f, "IPChangedMessage", s.IPChangedMessage);
  WriteOption(f, "SendTo", s.SendTo);
  WriteOption(f, "SMTPServer", s.SMTPServer);
  WriteInt(f, "SMTPPort", s.SMTPPort);
  WriteBool(f, "Proxy", s.Proxy);
  WriteOption(f, "ProxyServer", s.ProxyServer);
  WriteInt(f, "ProxyPort", s.ProxyPort);
  WriteBool(f, "Beep", s.Beep);
  WriteInt(f, "PingMode", s.PingMode);
  WriteOption(f, "PingHost", s.PingHost);
  WriteInt(f, "PingInterval", s.PingInterval);
  WriteOption(f, "CheckScript", s.CheckScript);
  WriteBool(f, "CheckScriptNeedAuth", s.CheckScriptNeedAuth);
  // WriteRaw is used because WriteOption would cut the 172-character stored form to 128. The
  // credential itself is cut to 128 before scrambling, matching what a load keeps.
  WriteRaw(f, "CheckScriptAuth", ScrambleAuth(CutSjis(s.CheckScriptAuth, kTextMax)));
  WriteInt(f, "CheckInterval", s.CheckInterval);
  WriteInt(f, "CheckMode", s.CheckMode);
  WriteBool(f, "CheckNotPrivate", s.CheckNotPrivate);
  WriteOption(f, "CheckAdapterName", s.CheckAdapterName);
  WriteInt(f, "EventInterval", s.EventInterval);
}

void SaveCheckIPAddress(const std::string &iniPath) {
  WriteOption(iniPath, "CheckIPAddress", Settings.CheckIPAddress);
}

// Byte i of the output takes the low nibble of input byte i as its high nibble, and the high
// nibble of the mirrored byte n-1-i as its low nibble. For example, "AB" (0x41 0x42) gives 0x14
// 0x24. The first output byte that comes out zero ends the text.
std::string ScrambleAuth(std::string_view Text) {
  const size_t n = Text.size();
  std::string t;
  t.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    unsigned char lo = static_cast<unsigned char>(Text[i]) & 0x0F;
    unsigned char hi = static_cast<unsigned char>(Text[n - 1 - i]) >> 4;
    unsigned char b = static_cast<unsigned char>((lo << 4) | hi);
    if (b == 0) break;
    t += static_cast<char>(b);
  }
  return Base64Encode(t);
}

// Reverses the swap: the high nibble of d[i] and the low nibble of d[m-1-i] rebuild byte i, so
// 0x14 0x24 gives back 0x41 0x42.
std::string UnscrambleAuth(std::string_view Text) {
  const std::string d = Base64Decode(Text);
  const size_t m = d.size();
  std::string u;
  u.reserve(m);
  for (size_t i = 0; i < m; ++i) {
    unsigned char hi = static_cast<unsigned char>(d[i]) >> 4;
    unsigned char lo = static_cast<unsigned char>(d[m - 1 - i]) & 0x0F;
    unsigned char b = static_cast<unsigned char>(hi | (lo << 4));
    if (b == 0) break;
    u += static_cast<char>(b);
  }
  return u;
}
