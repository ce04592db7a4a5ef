// HtmlToText on arbitrary replies, with a small and a large output limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/misc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t small = data[0] % 32;
  // Heap blocks of exactly the needed size, so the sanitizer sees any access beyond them.
  std::vector<char> html(data + 1, data + size);
  html.push_back('\0');
  for (size_t maxLen : {small, size_t{5129}}) {
    std::vector<char> out(maxLen + 1, '#');
    HtmlToText(out.data(), html.data(), maxLen);
    if (std::memchr(out.data(), '\0', out.size()) == nullptr) std::abort();
  }
  return 0;
}
