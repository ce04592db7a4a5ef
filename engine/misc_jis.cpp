// Conversions between Shift-JIS, EUC-JP and ISO-2022-JP, and the guess of a reply's encoding.
// A conversion that cannot be completed hands back its input unchanged.
#include <strings.h>

#include <cstring>

#include "engine/misc.h"

namespace {

const char kToDouble[] = "\x1b$B";
const char kToSingle[] = "\x1b(B";

// The eight bytes at p (the caller knows that eight are left) are all 7-bit.
inline bool EightAscii(const uint8_t *p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return !(w & 0x8080808080808080ull);
}

// Length of the run of 7-bit bytes at the start of [p, e).
inline size_t AsciiRun(const uint8_t *p, const uint8_t *e) {
  const uint8_t *q = p;
  while (e - q >= 8 && EightAscii(q)) q += 8;
  while (q < e && *q < 0x80) ++q;
  return static_cast<size_t>(q - p);
}

inline bool IsSjisLead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The JIS X 0208 to Shift-JIS arithmetic as tables. Bytes of ISO-2022-JP pairs may be anything:
// a first byte outside 0x21..0x7E gives 0 (the pair is dropped); the second byte depends only on
// the parity of the first, and a value above 0xFF marks a failure.
struct JisTables {
  uint8_t lead[256] = {};
  uint16_t trail[2][256] = {};
  constexpr JisTables() {
    for (int c1 = 0x21; c1 <= 0x7E; ++c1)
      lead[c1] = static_cast<uint8_t>(((c1 + 1) >> 1) + (c1 < 0x5F ? 0x70 : 0xB0));
    for (int c2 = 0; c2 < 256; ++c2) {
      trail[0][c2] = static_cast<uint16_t>(c2 + 0x7E);
      trail[1][c2] = static_cast<uint16_t>(c2 + (c2 < 0x60 ? 0x1F : 0x20));
    }
  }
};
constexpr JisTables kJis;

// The same for EUC-JP, indexed by the 8-bit bytes: 0 marks a byte outside 0xA1..0xFE, so one
// look-up both converts and checks.
struct EucTables {
  uint8_t lead[256] = {};
  uint8_t trail[2][256] = {};
  constexpr EucTables() {
    for (int c = 0xA1; c <= 0xFE; ++c) {
      lead[c] = kJis.lead[c - 0x80];
      trail[0][c] = static_cast<uint8_t>(kJis.trail[0][c - 0x80]);
      trail[1][c] = static_cast<uint8_t>(kJis.trail[1][c - 0x80]);
    }
  }
};
constexpr EucTables kEuc;

// JIS X 0208 pair to Shift-JIS: 2 bytes written, 0 for a pair that is dropped, -1 when a byte
// would not fit.
inline int JisPair(uint8_t c1, uint8_t c2, char *out) {
  uint8_t lead = kJis.lead[c1];
  if (!lead) return 0;
  uint16_t trail = kJis.trail[c1 & 1][c2];
  if (trail > 0xFF) return -1;
  out[0] = static_cast<char>(lead);
  out[1] = static_cast<char>(trail);
  return 2;
}

// Shift-JIS pair to JIS X 0208; false when a byte falls outside 0..255.
inline bool SjisPair(uint8_t s1, uint8_t s2, char *out) {
  int j1 = (s1 <= 0x9F ? s1 - 0x70 : s1 - 0xB0) * 2 - (s2 < 0x9F ? 1 : 0);
  int j2 = s2 < 0x7F ? s2 - 0x1F : s2 < 0x9F ? s2 - 0x20 : s2 - 0x7E;
  if (j1 < 0 || j1 > 0xFF || j2 < 0) return false;
  out[0] = static_cast<char>(j1);
  out[1] = static_cast<char>(j2);
  return true;
}

// Output written through a raw pointer into a string sized ahead; grows on request and is
// trimmed to what was written by Finish.
class OutBuffer {
 public:
  explicit OutBuffer(size_t cap) {
    s_.resize(cap);
    p_ = s_.data();
    end_ = p_ + cap;
  }
  char *Reserve(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) Grow(n);
    return p_;
  }
  char *&Pos() { return p_; }
  std::string Finish() {
    s_.resize(static_cast<size_t>(p_ - s_.data()));
    return std::move(s_);
  }

 private:
  void Grow(size_t n) {
    size_t used = static_cast<size_t>(p_ - s_.data());
    size_t cap = s_.size() * 2;
    if (cap < used + n) cap = used + n;
    s_.resize(cap);
    p_ = s_.data() + used;
    end_ = s_.data() + cap;
  }
  std::string s_;
  char *p_;
  char *end_;
};

// Well-formed EUC-JP: every byte of 0x80 and above belongs to a two-byte character (both bytes
// 0xA1 to 0xFE), a half-width katakana (0x8E, 0xA1 to 0xDF) or a JIS X 0212 character (0x8F and
// two bytes 0xA1 to 0xFE). Shift-JIS text nearly always breaks one of these rules.
// Returns the number of bytes of 0x80 and above, or -1 when the text is not well formed.
long CheckEuc(const uint8_t *p, const uint8_t *e) {
  long high = 0;
  while (p < e) {
    p += AsciiRun(p, e);
    if (p == e) break;
    const uint8_t c = *p;
    // A text cut in the middle of its last character (a full reply buffer) is still EUC-JP.
    if (IsEucByte(c)) {
      if (e - p < 2) return high + 1;
      if (!IsEucByte(p[1])) return -1;
      p += 2;
      high += 2;
    } else if (c == 0x8E) {
      if (e - p < 2) return high + 1;
      if (!IsHalfWidthKana(p[1])) return -1;
      p += 2;
      high += 2;
    } else if (c == 0x8F) {
      if (e - p >= 2 && !IsEucByte(p[1])) return -1;
      if (e - p < 3) return high + (e - p);
      if (!IsEucByte(p[2])) return -1;
      p += 3;
      high += 3;
    } else {
      return -1;
    }
  }
  return high;
}

inline const uint8_t *Bytes(std::string_view s) { return reinterpret_cast<const uint8_t *>(s.data()); }

}  // namespace

bool IsHalfWidthKana(uint8_t c) { return c >= 0xA1 && c <= 0xDF; }
bool IsEucByte(uint8_t c) { return c >= 0xA1 && c <= 0xFE; }

std::string JisCharToSjis(uint8_t c1, uint8_t c2) {
  char b[2];
  return JisPair(c1, c2, b) == 2 ? std::string(b, 2) : std::string();
}

std::string SjisCharToJis(uint8_t s1, uint8_t s2) {
  char b[2];
  return SjisPair(s1, s2, b) ? std::string(b, 2) : std::string();
}

std::string JisToSjis(std::string_view s) {
  const uint8_t *p = Bytes(s), *e = p + s.size();
  OutBuffer out(s.size());  // escapes vanish and pairs stay pairs: never longer than the input
  char *o = out.Pos();
  bool dbl = false;
  while (p < e) {
    if (*p == 0x1B && e - p >= 3) {
      if (p[1] == '$' && p[2] == 'B') {
        dbl = true;
        p += 3;
        continue;
      }
      if (p[1] == '(' && (p[2] == 'B' || p[2] == 'J')) {
        dbl = false;
        p += 3;
        continue;
      }
    }
    if (dbl) {
      // Pairs up to the next ESC; an ESC that starts no known sequence is taken as a byte of a pair.
      do {
        if (e - p < 2) {  // half a character at the end is dropped
          p = e;
          break;
        }
        uint8_t lead = kJis.lead[p[0]];
        uint16_t trail = kJis.trail[p[0] & 1][p[1]];
        if (trail > 0xFF && lead) return std::string(s);
        o[0] = static_cast<char>(lead);
        o[1] = static_cast<char>(trail);
        o += lead ? 2 : 0;  // a pair with a first byte outside 0x21..0x7E is dropped
        p += 2;
      } while (p < e && *p != 0x1B);
    } else {
      // The current byte is text (an escape sequence here was not recognised); the text runs
      // to the next ESC, eight bytes at a time while none of them is ESC.
      *o++ = static_cast<char>(*p++);
      for (;;) {
        if (e - p >= 8) {
          uint64_t w;
          std::memcpy(&w, p, 8);
          uint64_t x = w ^ 0x1B1B1B1B1B1B1B1Bull;
          if (!((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull)) {
            std::memcpy(o, &w, 8);
            o += 8;
            p += 8;
            continue;
          }
        }
        if (p == e || *p == 0x1B) break;
        *o++ = static_cast<char>(*p++);
      }
    }
  }
  out.Pos() = o;
  return out.Finish();
}

std::string SjisToJis(std::string_view s) {
  const uint8_t *p = Bytes(s), *e = p + s.size();
  OutBuffer out(s.size() + s.size() / 4 + 16);
  bool dbl = false;
  while (p < e) {
    uint8_t c = *p;
    if (IsSjisLead(c)) {
      if (e - p < 2) break;  // half a character at the end is dropped
      char *o = out.Reserve(5);
      if (!dbl) {
        std::memcpy(o, kToDouble, 3);
        o += 3;
        dbl = true;
      }
      if (!SjisPair(c, p[1], o)) return std::string(s);
      out.Pos() = o + 2;
      p += 2;
    } else {
      // A run of bytes that are not first bytes is copied in single-byte mode.
      const uint8_t *q = p + 1;
      while (q < e && !IsSjisLead(*q)) {
        size_t n = AsciiRun(q, e);
        if (n == 0) ++q;
        q += n;
      }
      size_t len = static_cast<size_t>(q - p);
      char *o = out.Reserve(len + 3);
      if (dbl) {
        std::memcpy(o, kToSingle, 3);
        o += 3;
        dbl = false;
      }
      std::memcpy(o, p, len);
      out.Pos() = o + len;
      p = q;
    }
  }
  if (dbl) {
    char *o = out.Reserve(3);
    std::memcpy(o, kToSingle, 3);
    out.Pos() = o + 3;
  }
  return out.Finish();
}

std::string EucToSjis(std::string_view s) {
  const uint8_t *p = Bytes(s), *e = p + s.size();
  OutBuffer out(s.size());  // every character keeps or loses bytes
  char *o = out.Pos();
  while (p < e) {
    // Short runs of 7-bit bytes between characters: copied eight at a time, not measured first.
    if (e - p >= 8 && EightAscii(p)) {
      std::memcpy(o, p, 8);
      o += 8;
      p += 8;
      continue;
    }
    const uint8_t c = *p;
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      ++p;
      continue;
    }
    uint8_t lead = kEuc.lead[c];
    if (lead) {
      if (e - p < 2) break;  // half a character at the end is dropped
      uint8_t trail = kEuc.trail[c & 1][p[1]];
      if (!trail) return std::string(s);
      o[0] = static_cast<char>(lead);
      o[1] = static_cast<char>(trail);
      o += 2;
      p += 2;
    } else if (c == 0x8E) {
      if (e - p < 2) break;
      if (!IsHalfWidthKana(p[1])) return std::string(s);
      *o++ = static_cast<char>(p[1]);
      p += 2;
    } else if (c == 0x8F) {
      // JIS X 0212 has no Shift-JIS form: the marker is kept and the pair after it converted.
      if (e - p >= 2 && !IsEucByte(p[1])) return std::string(s);
      if (e - p < 3) break;
      if (!IsEucByte(p[2])) return std::string(s);
      *o++ = static_cast<char>(c);
      ++p;
    } else {
      return std::string(s);  // not EUC-JP: left as it came
    }
  }
  out.Pos() = o;
  return out.Finish();
}

std::string DetectCharset(const char *text) {
  if (!text) return {};
  const size_t len = std::strlen(text);
  const char *end = text + len;

  // A meta tag that names a charset decides.
  const char *p = text;
  while ((p = static_cast<const char *>(std::memchr(p, '<', static_cast<size_t>(end - p))))) {
    if (end - p < 5 || strncasecmp(p + 1, "meta", 4) != 0) {
      ++p;
      continue;
    }
    const char *from = p + 5;
    size_t room = static_cast<size_t>(end - from);
    if (room > 256) room = 256;  // at most 255 characters before the '>'
    const char *close = static_cast<const char *>(std::memchr(from, '>', room));
    if (!close) {
      p = from + (room < 255 ? room : 255);
      continue;
    }
    std::string tag(from, close);
    for (char &c : tag)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    p = close;
    if (tag.find("charset") == std::string::npos) continue;
    if (tag.find("sjis") != std::string::npos || tag.find("shift") != std::string::npos) return "SJIS";
    if (tag.find("euc") != std::string::npos) return "EUC";
    if (tag.find("iso") != std::string::npos) return {};
    if (tag.find("jis") != std::string::npos) return "JIS";
    return {};
  }

  // 8-bit text is taken as EUC-JP only when it is well-formed EUC-JP.
  if (CheckEuc(reinterpret_cast<const uint8_t *>(text), reinterpret_cast<const uint8_t *>(end)) > 0)
    return "EUC";

  if (const char *b = std::strstr(text, "$B")) {
    if (std::strstr(b, "(J") || std::strstr(b, "(B")) return "JIS";
  }
  return {};
}
