// The text utilities that read outside input: splitting, addresses, HTTP replies, Base64, URLs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/misc.h"

namespace {

// Copies the input and puts a NUL after it, so C-string readers stop inside the buffer. Each block
// takes its own copy, so what one block's calls leave in the text does not reach the next.
std::vector<char> Text(const uint8_t *data, size_t size) {
  std::vector<char> t(data, data + size);
  t.push_back('\0');
  return t;
}

// True when p points into t, its closing NUL included.
bool Inside(const char *p, const std::vector<char> &t) { return p >= t.data() && p < t.data() + t.size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const char sep = static_cast<char>(data[0]);
  const int maxIndex = data[1] % 46 - 1;  // -1 .. 44
  data += 2;
  size -= 2;

  {
    std::vector<char> t = Text(data, size);
    // Gives maxIndex + 1 slots, or none when maxIndex is -1, in which case nullptr is passed.
    std::vector<char *> items(maxIndex + 1 > 0 ? maxIndex + 1 : 0);
    int count = -1;
    SplitString(count, items.empty() ? nullptr : items.data(), maxIndex, t.data(), sep);
    // The count must fall within 0..40 and never exceed the slots given.
    if (count < 0 || count > 40 || count > maxIndex + 1) std::abort();
    for (int i = 0; i < count; ++i)
      if (!Inside(items[i], t)) std::abort();
  }
  {
    std::vector<char> t = Text(data, size);
    std::vector<char *> items(maxIndex + 1 > 0 ? maxIndex + 1 : 0);
    int n = FindIPAddresses(items.empty() ? nullptr : items.data(), maxIndex, t.data());
    if (n < 0 || n > 10 || n > maxIndex + 1) std::abort();
    for (int i = 0; i < n; ++i)
      if (!Inside(items[i], t) || std::strlen(items[i]) < 7) std::abort();
  }
  {
    std::vector<char> t = Text(data, size);
    GetHttpStatus(t.data());
    const char *body = GetHttpBody(t.data());
    if (body && !Inside(body, t)) std::abort();
    char *location = GetLocationHeader(t.data());
    if (location && !Inside(location, t)) std::abort();
    SpaceToPlus(t.data());
  }
  std::string_view in(reinterpret_cast<const char *>(data), size);
  std::string decoded = Base64Decode(in);
  // Decoding must never yield more bytes than went in.
  if (decoded.size() > in.size()) std::abort();
  std::string encoded = Base64Encode(in);
  // Four characters for every three bytes, rounded up: 5 bytes give (5 + 2) / 3 * 4 = 8.
  if (encoded.size() != (in.size() + 2) / 3 * 4) std::abort();
  std::string url = UrlEncode(in);
  for (unsigned char c : url)
    if (c < 0x21 || c >= 0x7F) std::abort();  // nothing that could break a request line
  return 0;
}
