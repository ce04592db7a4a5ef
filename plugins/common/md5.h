// MD5 (RFC 1321) of a byte string as hexadecimal text, for the challenge answers of the
// plug-ins. The state is one record of the library; it is not re-entrant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/records.h"

extern const char HexTableUpper[];  // "0123456789ABCDEF"
extern const char HexTableLower[];  // "0123456789abcdef"

int MD5DigestSize();  // 16
// The digest of the last MD5Buffer call.
const uint8_t *MD5Digest();
// MD5 of Length bytes at Data into the state, in one call.
void MD5Buffer(const void *Data, int32_t Length);
// Two hexadecimal digits per byte, high nibble first. Count < 0 takes Data as NUL-terminated
// text; Count 0 or a null Data gives the empty text.
std::string BinToHex(const void *Data, int32_t Count, bool Lower);
// The 32 hexadecimal digits of the MD5 of the bytes of Text (a Shift-JIS text byte for byte).
std::string MD5Hex(std::string_view Text, bool Lower);

// The GnuDIP answer to a salt: MD5Hex(MD5Hex(password) "." Salt), both in lower case. The
// password is the event's as stored; no event gives the empty one.
std::string GnuDipDigest(const EVENT_DATA *Event, std::string_view Salt);
