// Settings in section "Option" of velk.ini, and the program's own INI reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Reads Key of the first section named Section in FileName into Buf (at most Size - 1 bytes;
// Size counts the NUL of the fixed buffers callers mirror). Lines end at LF; a last line
// without LF is not read; a value ends at its first control character (CR, TAB, ...).
// Keys are matched whole, ASCII case ignored, with nothing trimmed around them. An empty Key
// yields every non-empty, non-comment line of the section. Values of a key found several
// times are joined by LF. When nothing (or only empty text) is found, Buf := Default.
// A missing file gives Default; a file that cannot be read throws EFileError.
void ReadIniString(std::string_view Section, std::string_view Key, std::string_view Default,
                   const std::string &FileName, size_t Size, std::string &Buf);

// The longest text a setting keeps (bytes); SaveSettings cuts longer ones.
inline constexpr size_t SettingTextMax = 128;

// A decimal integer within int32, with an optional sign and blanks or control characters
// around it; false for anything else.
bool ParseInt(std::string_view Text, int &Value);

// Reads every key of section "Option" into Settings, with defaults and clamps.
void LoadSettings(const std::string &IniPath);
// Writes the settings the options dialog edits (not CheckIPAddress, NetworkTimeout,
// RcvBufferSize). Throws EFileError.
void SaveSettings(const std::string &IniPath);
// Writes CheckIPAddress alone. Throws EFileError.
void SaveCheckIPAddress(const std::string &IniPath);

// Stored form of CheckScriptAuth (nibble swap with the mirror byte, then Base64) and back.
std::string ScrambleAuth(std::string_view Text);
std::string UnscrambleAuth(std::string_view Text);
