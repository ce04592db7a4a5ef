// Text utilities shared by the engine, both schedulers, the dialogs and the plug-ins:
// files, addresses, splitting, Base64, URL encoding, HTTP reply access,
// Japanese encodings and HTML to text. All texts are Shift-JIS bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// --- Text utilities ---
// The file's bytes up to its first empty line, Ctrl-Z or end, CR (and an LF after it) removed.
std::string LoadTextFile(const std::string &fileName);
std::string IPToStr(const uint8_t *addr);  // four bytes in network order; "" for null
// Splits Text in place at Sep into Items[0..MaxIndex] (at most 40 items).
void SplitString(int &Count, char **Items, int MaxIndex, char *Text, char Sep);
bool IsAlpha(unsigned char c);
// Text holds a CR or an LF (it would make lines of its own in a line protocol).
bool HasLineBreak(std::string_view s);
char Base64Char(int index);
int Base64Value(unsigned char c);
std::string Base64Encode(std::string_view s);
std::string Base64Decode(std::string_view s);
// The Authorization value "Basic " + Base64 of "user:password", cut to the 122 characters the
// request field holds.
std::string BasicCredential(std::string_view userPass);
std::string ByteToHex(uint8_t b);
std::string UrlEncode(std::string_view s);
// Finds dotted IPv4 addresses in Text (NUL-terminating each in place); at most 10.
int FindIPAddresses(char **Items, int MaxIndex, char *Text);
void SpaceToPlus(char *Text);
char *GetLocationHeader(char *Reply);  // cuts the reply after the value
const char *GetHttpBody(const char *Reply);
int GetHttpStatus(const char *Reply);

// --- Japanese encodings and HTML to text ---
bool IsHalfWidthKana(uint8_t c);
bool IsEucByte(uint8_t c);
std::string JisCharToSjis(uint8_t c1, uint8_t c2);
std::string SjisCharToJis(uint8_t s1, uint8_t s2);
std::string JisToSjis(std::string_view s);
std::string SjisToJis(std::string_view s);
std::string EucToSjis(std::string_view s);
std::string DetectCharset(const char *text);  // "SJIS", "EUC", "JIS" or ""
void HtmlToText(char *Out, const char *Html, size_t MaxLen);
