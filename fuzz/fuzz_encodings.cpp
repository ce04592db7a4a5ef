// The Japanese conversions and the charset guess on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/misc.h"

namespace {

// Shift-JIS that the round trip through ISO-2022-JP must keep: no ESC, and every double-byte
// character inside JIS X 0208's rows and cells.
bool RoundTrips(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (c == 0x1B) return false;
    if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
      if (c > 0xEF || i + 1 == s.size()) return false;
      uint8_t t = static_cast<uint8_t>(s[++i]);
      if (t < 0x40 || t > 0xFC || t == 0x7F) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in(reinterpret_cast<const char *>(data), size);

  std::string sjis = EucToSjis(in);
  if (sjis.size() > in.size()) std::abort();
  std::string fromJis = JisToSjis(in);
  if (fromJis.size() > in.size()) std::abort();
  std::string jis = SjisToJis(in);
  if (RoundTrips(in) && JisToSjis(jis) != in) std::abort();

  std::string text(in);  // NUL-terminated; the guess stops at the first NUL
  std::string guess = DetectCharset(text.c_str());
  if (guess != "" && guess != "SJIS" && guess != "EUC" && guess != "JIS") std::abort();
  // 8-bit text guessed as EUC-JP without a meta tag is well formed, so the conversion goes through.
  std::string head(text.c_str());
  if (guess == "EUC" && head.find('<') == std::string::npos && EucToSjis(head) == head) std::abort();

  if (size >= 2) {
    JisCharToSjis(data[0], data[1]);
    SjisCharToJis(data[0], data[1]);
  }
  return 0;
}
