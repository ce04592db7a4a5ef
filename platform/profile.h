// Writing of INI-style files ("[Section]" headers, "Key=Value" lines, CR LF line ends).
// Reading goes through the engine's own reader (ReadIniString), never through here.
#pragma once

#include <string>
#include <string_view>

// Whether two section or key names are the same: ASCII letters compared without case, every
// other byte exactly. The engine's reader compares names this way too.
bool SameProfileName(std::string_view A, std::string_view B);

// Sets Key in Section of FileName to Value, or deletes the key when Value is null.
// The first section of that name (ASCII case ignored, blanks around names ignored) and its
// first line of that key are the ones changed; every other line is kept byte for byte.
// A missing section is appended, a missing key is added after the section's last line.
// A missing file is created with mode 0600 (these files hold passwords); an existing file
// keeps its mode. The file is replaced atomically. A value is cut at its first CR or LF so
// that it can never make lines of its own. Throws EFileError.
void WritePrivateProfileString(std::string_view Section, std::string_view Key, const char *Value,
                               const std::string &FileName);
