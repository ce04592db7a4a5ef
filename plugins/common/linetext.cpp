/*
 * Byte-wise tests for line protocols: an ASCII-only case-blind prefix match, and checks for CR/LF
 * or control bytes in a value.
 */
#include "plugins/common/linetext.h"

namespace {
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool BeginsNoCase(std::string_view Text, std::string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (size_t i = 0; i < Prefix.size(); ++i)
    if (Lower(Text[i]) != Lower(Prefix[i])) return false;
  return true;
}

bool HasLineBreak(std::string_view Text) { return Text.find_first_of("\r\n") != std::string_view::npos; }

bool HasControlChar(std::string_view Text) {
  for (char c : Text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}
