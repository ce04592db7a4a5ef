// Small text routines: files, addresses, splitting, Base64, URL encoding, HTTP replies.
#include "engine/misc.h"

#include <algorithm>
#include <cstring>

#include "platform/file.h"

std::string LoadTextFile(const std::string &fileName) {
  std::string data;
  try {
    if (!ReadWholeFile(fileName, data)) return {};
  } catch (const EFileError &) {
    return {};  // unreadable counts as empty: callers only use the text
  }
  // Ctrl-Z marks the end of a text file.
  size_t end = data.find('\x1a');
  if (end == std::string::npos) end = data.size();

  std::string out;
  out.reserve(end);
  size_t i = 0;
  while (i < end && data[i] != '\r') {  // an empty line ends the text
    size_t cr = data.find('\r', i);
    if (cr == std::string::npos || cr > end) cr = end;
    out.append(data, i, cr - i);
    i = cr;
    if (i < end) {
      ++i;
      if (i < end && data[i] == '\n') ++i;
    }
  }
  return out;
}

std::string IPToStr(const uint8_t *addr) {
  if (!addr) return {};
  std::string s;
  for (int i = 0; i < 4; ++i) {
    if (i) s += '.';
    s += std::to_string(addr[i]);
  }
  return s;
}

void SplitString(int &Count, char **Items, int MaxIndex, char *Text, char Sep) {
  Count = 0;
  if (!Text || !*Text || !Items || MaxIndex < 0) return;
  const int limit = MaxIndex + 1 < 40 ? MaxIndex + 1 : 40;
  Items[0] = Text;
  Count = 1;
  char *p = Text;
  while (Count < limit && *p) {
    if (*p == Sep) {
      *p = '\0';
      Items[Count++] = p + 1;
      if (p[1] == '\0') break;
    }
    ++p;
  }
  // The entry after the last item reads as empty; it points at the text's own NUL.
  if (Count <= MaxIndex) Items[Count] = p + std::strlen(p);
}

bool IsAlpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

static const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char Base64Char(int index) { return index >= 0 && index < 64 ? kBase64Alphabet[index] : '='; }

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 64;
}

std::string Base64Encode(std::string_view s) {
  std::string out;
  out.reserve((s.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= s.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(s[i]) << 16 | static_cast<uint8_t>(s[i + 1]) << 8 |
                 static_cast<uint8_t>(s[i + 2]);
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  size_t rest = s.size() - i;
  if (rest) {
    uint32_t v = static_cast<uint8_t>(s[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(s[i + 1]) << 8;
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Every character takes a position; values outside the alphabet count as zero bits.
// Zero second and third bytes of a group are not written, which is how padding vanishes.
std::string BasicCredential(std::string_view userPass) {
  constexpr size_t kLimit = 122;
  std::string auth = "Basic " + Base64Encode(userPass);
  // The cut-off tail is a part of the secret too.
  if (auth.size() > kLimit) {
    std::fill(auth.begin() + kLimit, auth.end(), '\0');
    auth.resize(kLimit);
  }
  return auth;
}

std::string Base64Decode(std::string_view s) {
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i + 4 <= s.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = v << 6 | (Base64Value(static_cast<unsigned char>(s[i + k])) & 63);
    char b1 = static_cast<char>(v >> 16), b2 = static_cast<char>(v >> 8), b3 = static_cast<char>(v);
    out += b1;
    if (b2) out += b2;
    if (b3) out += b3;
  }
  return out;
}

std::string ByteToHex(uint8_t b) {
  static const char digits[] = "0123456789abcdef";
  return std::string{digits[b >> 4], digits[b & 15]};
}

static bool UrlEscapes(unsigned char c) {
  // Control bytes are escaped too, so that a value never breaks a request line.
  if (c >= 0x80 || c < 0x20 || c == 0x7f) return true;
  return std::strchr("~!#$%^&*()+=/|:;\"[]\\?><,'", c) != nullptr;
}

std::string UrlEncode(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 3);
  static const char digits[] = "0123456789abcdef";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out += '+';
    } else if (UrlEscapes(c)) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

int FindIPAddresses(char **Items, int MaxIndex, char *Text) {
  if (!Text || !*Text || !Items || MaxIndex < 0) return 0;
  const int limit = MaxIndex + 1 < 10 ? MaxIndex + 1 : 10;
  char *p = Text;
  if (std::strncmp(Text, "HTTP", 4) == 0) {
    if (char *blank = std::strstr(Text, "\r\n\r\n")) p = blank;
  }
  // The scan runs to the original end even though found addresses get NULs written after them.
  char *end = p + std::strlen(p);
  int dots = 0, digits = 0, count = 0;
  char *start = p;
  for (; p <= end; ++p) {
    char c = p < end ? *p : '\0';
    if (digits > 0 && c == '.' && dots < 3) {
      ++dots;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (dots == 0 && digits == 0) start = p;
      if (++digits > 3) dots = digits = 0;
    } else {
      if (dots == 3 && digits > 0) {
        *p = '\0';
        Items[count++] = start;
        if (count == limit) return count;
      }
      dots = digits = 0;
    }
  }
  return count;
}

void SpaceToPlus(char *Text) {
  if (!Text || !*Text) return;
  for (char *p = Text + 1; *p; ++p)
    if (*p == ' ') *p = '+';
}

static bool IsHttpReply(const char *Reply) { return Reply && std::strncmp(Reply, "HTTP", 4) == 0; }

char *GetLocationHeader(char *Reply) {
  if (!IsHttpReply(Reply)) return nullptr;
  static const char kHeader[] = "\r\nLocation: ", kLower[] = "\r\nlocation: ";
  char *value;
  if (char *h = std::strstr(Reply, kHeader))
    value = h + sizeof kHeader - 1;
  else if ((h = std::strstr(Reply, kLower)))
    value = h + sizeof kLower - 1;
  else
    return nullptr;
  if (char *crlf = std::strstr(value, "\r\n")) *crlf = '\0';
  // A bare CR or LF in the value would reach the next request's lines: no redirect then.
  if (std::strpbrk(value, "\r\n")) return nullptr;
  return value;
}

const char *GetHttpBody(const char *Reply) {
  if (!IsHttpReply(Reply)) return nullptr;
  if (const char *p = std::strstr(Reply, "\r\n\r\n")) return p + 4;
  if (const char *p = std::strstr(Reply, "\n\n")) return p + 2;
  return nullptr;
}

int GetHttpStatus(const char *Reply) {
  if (!Reply || std::strncmp(Reply, "HTTP/", 5) != 0) return 0;
  const char *blank = std::strchr(Reply, ' ');
  if (!blank) return 0;
  int value = 0, n = 0;
  for (const char *p = blank + 1; n < 3 && *p; ++p, ++n) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
  }
  return n ? value : 0;
}
