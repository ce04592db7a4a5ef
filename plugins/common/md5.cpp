/*
 * Computes the MD5 of a whole buffer in one call into a single file-scope state, then renders
 * digests as hexadecimal text. MD5Buffer resets the chaining words, runs Transform over each full
 * 64-byte block straight from the input, pads the tail in the state's own block and stores the
 * digest. MD5Digest hands out a pointer into that same state, so the next MD5Buffer call
 * overwrites it. MD5Hex and GnuDipDigest chain these calls; the inner hash is already a separate
 * string before the outer one runs.
 */
#include "plugins/common/md5.h"

#include <cstring>
#include <string>

#include "engine/fixedtext.h"

const char HexTableUpper[] = "0123456789ABCDEF";
const char HexTableLower[] = "0123456789abcdef";

namespace {

// Count is a byte count; Length is an int32_t, so it always fits.
struct MD5State {
  uint32_t Words[4];   // A, B, C, D
  uint8_t Digest[16];  // the words, little-endian
  uint32_t Count;      // bytes of the current message
  uint8_t Block[64];
};
MD5State g_md5;

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Folds one 64-byte block into Words. The block is read as 16 little-endian words, then 64 steps
// in four rounds of 16 each pick a mixing function and a message word g; for example, step 17 of
// round two uses (5*17+1)%16 = 6.
void Transform(const uint8_t *block) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
           static_cast<uint32_t>(block[i * 4 + 2]) << 16 | static_cast<uint32_t>(block[i * 4 + 3]) << 24;
  uint32_t a = g_md5.Words[0], b = g_md5.Words[1], c = g_md5.Words[2], d = g_md5.Words[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // Rotates the four working words. Only b gets a new value, made from the old a; the others
    // move one place.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
    a = t;
  }
  g_md5.Words[0] += a;
  g_md5.Words[1] += b;
  g_md5.Words[2] += c;
  g_md5.Words[3] += d;
}

}  // namespace

int MD5DigestSize() { return 16; }

const uint8_t *MD5Digest() { return g_md5.Digest; }

void MD5Buffer(const void *Data, int32_t Length) {
  g_md5.Words[0] = 0x67452301;
  g_md5.Words[1] = 0xefcdab89;
  g_md5.Words[2] = 0x98badcfe;
  g_md5.Words[3] = 0x10325476;
  g_md5.Count = 0;
  const uint8_t *p = static_cast<const uint8_t *>(Data);
  // A null Data or a Length of zero or less hashes the empty message.
  uint32_t n = p && Length > 0 ? static_cast<uint32_t>(Length) : 0;
  g_md5.Count = n;
  for (; n >= 64; n -= 64, p += 64) Transform(p);
  // The tail, the 0x80 byte, zeros and the length in bits (64-bit little-endian).
  std::memset(g_md5.Block, 0, sizeof g_md5.Block);
  if (n) std::memcpy(g_md5.Block, p, n);
  // After the loop n is below 64, so the 0x80 byte always fits in the block.
  g_md5.Block[n] = 0x80;
  // From 56 tail bytes on, the length field at 56..63 would overlap the tail. Padding then takes a
  // second block: with n = 60, the first block holds the tail and 0x80, and the second holds only
  // zeros and the length.
  if (n >= 56) {
    Transform(g_md5.Block);
    std::memset(g_md5.Block, 0, sizeof g_md5.Block);
  }
  // The bit count is worked in 64 bits, so Count*8 cannot overflow.
  uint64_t bits = static_cast<uint64_t>(g_md5.Count) * 8;
  for (int i = 0; i < 8; ++i) g_md5.Block[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
  Transform(g_md5.Block);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) g_md5.Digest[i * 4 + j] = static_cast<uint8_t>(g_md5.Words[i] >> (8 * j));
  std::memset(g_md5.Block, 0, sizeof g_md5.Block);  // it held the text, a password perhaps
}

std::string BinToHex(const void *Data, int32_t Count, bool Lower) {
  if (!Data || Count == 0) return std::string();
  const uint8_t *p = static_cast<const uint8_t *>(Data);
  // A negative Count reads Data as NUL-terminated text.
  size_t n = Count < 0 ? std::strlen(static_cast<const char *>(Data)) : static_cast<size_t>(Count);
  const char *table = Lower ? HexTableLower : HexTableUpper;
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // Byte 0x3C gives '3' and then 'C', or 'c' with Lower.
    out += table[p[i] >> 4];
    out += table[p[i] & 15];
  }
  return out;
}

std::string MD5Hex(std::string_view Text, bool Lower) {
  MD5Buffer(Text.data(), static_cast<int32_t>(Text.size()));
  return BinToHex(MD5Digest(), MD5DigestSize(), Lower);
}

std::string GnuDipDigest(const EVENT_DATA *Event, std::string_view Salt) {
  // Without an event the empty password is hashed.
  const std::string_view password = Event ? std::string_view(FieldText(Event->Password)) : std::string_view();
  return MD5Hex(MD5Hex(password, true) + "." + std::string(Salt), true);
}
