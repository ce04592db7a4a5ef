// MD5 against the RFC 1321 test suite, and the hexadecimal texts.
#include "plugins/common/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One input text and the lower-case hex digest that MD5Hex must return for it.
struct Vector {
  const char *text;
  const char *digest;
};

// Seven pairs, from the empty text up to an 80-character one, each checked in turn by the loop
// below.
const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321TestSuite) {
  // The argument true asks for lower-case digits, which is how the table is written; the streamed
  // text names the failing input in the message.
  for (const Vector &v : kRfc1321) EXPECT_EQ(MD5Hex(v.text, true), v.digest) << '"' << v.text << '"';
}

// This is the same "abc" digest as in the table, but false asks for upper-case hex digits.
TEST(Md5, UpperCaseDigits) { EXPECT_EQ(MD5Hex("abc", false), "900150983CD24FB0D6963F7D28E17F72"); }

TEST(Md5, EveryPaddingLength) {
  // Messages of 55, 56, 63, 64 and 65 bytes cross the block boundaries of the padding.
  const std::pair<size_t, const char *> cases[] = {{55, "ef1772b6dff9a122358552954ad0df65"},
                                                   {56, "3b0c8ac703f828b04c6c197006d17218"},
                                                   {63, "b06521f39153d618550606be297466d5"},
                                                   {64, "014842d480b571495a4a0363793f7367"},
                                                   {65, "c743a45e0d2e6a95cb859adae0248435"}};
  // std::string(n, 'a') makes exactly n bytes, so each case hashes a message of the stated length.
  for (auto [n, digest] : cases) EXPECT_EQ(MD5Hex(std::string(n, 'a'), true), digest) << n;
}

TEST(Md5, EmptyTextAfterAnotherComputation) {
  // An earlier hash whose result is dropped; the empty text after it must still give the digest
  // listed in the table.
  MD5Hex("something else entirely", true);
  EXPECT_EQ(MD5Hex("", true), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, DigestStaysInTheState) {
  // MD5Buffer leaves its result in the state that MD5Digest reads afterwards; 0x90 and 0x72 are
  // the first and last byte pairs of the "abc" hex digest above.
  MD5Buffer("abc", 3);
  ASSERT_EQ(MD5DigestSize(), 16);
  EXPECT_EQ(MD5Digest()[0], 0x90);
  EXPECT_EQ(MD5Digest()[15], 0x72);
}

TEST(Md5, ShiftJisIsHashedByteForByte) {
  // The bytes 0x82 0xA0 (a Shift-JIS character) and nothing converted.
  EXPECT_EQ(MD5Hex("\x82\xa0", true), "8f03c3a6dbec1d0f1a5af60947b7b052");
}

TEST(Md5, BinToHex) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(BinToHex(bytes, 4, true), "000fa5ff");
  EXPECT_EQ(BinToHex(bytes, 4, false), "000FA5FF");
  // A length of -1 makes BinToHex read the text up to its terminator, so the two bytes of "AB" are
  // converted.
  EXPECT_EQ(BinToHex("AB", -1, true), "4142");
  // A zero length and a null pointer each give an empty string.
  EXPECT_EQ(BinToHex(bytes, 0, true), "");
  EXPECT_EQ(BinToHex(nullptr, 4, true), "");
  EXPECT_EQ(std::string(HexTableUpper, 16), "0123456789ABCDEF");
  EXPECT_EQ(std::string(HexTableLower, 16), "0123456789abcdef");
}

}  // namespace
