// Fixed character arrays holding NUL-terminated Shift-JIS text, as in the records.
// Limits are byte limits; a cut never splits a double-byte character.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

inline bool IsSjisLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The longest prefix of `s` of at most `maxBytes` bytes that ends on a character boundary.
inline std::string_view CutSjis(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t i = 0;
  while (i < maxBytes) {
    size_t len = IsSjisLeadByte(static_cast<unsigned char>(s[i])) ? 2 : 1;
    if (i + len > maxBytes) break;
    i += len;
  }
  return s.substr(0, i);
}

// Text of a fixed array: up to its NUL, never beyond its size (damaged records may lack the NUL).
inline std::string_view FieldText(const char *field, size_t size) {
  return std::string_view(field, strnlen(field, size));
}
template <size_t N>
inline std::string_view FieldText(const char (&field)[N]) {
  return FieldText(field, N);
}

// Stores `s` cut to size - 1 bytes and the NUL; the rest of the array is zeroed.
inline void SetField(char *field, size_t size, std::string_view s) {
  if (size == 0) return;
  std::string_view cut = CutSjis(s, size - 1);
  // An empty view may carry a null pointer, which memcpy must not be given.
  if (!cut.empty()) std::memcpy(field, cut.data(), cut.size());
  std::memset(field + cut.size(), 0, size - cut.size());
}
template <size_t N>
inline void SetField(char (&field)[N], std::string_view s) {
  SetField(field, N, s);
}
