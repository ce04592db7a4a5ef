// Small text tests of the line protocols: answers recognised by their beginning, and values
// that must not break the lines they are sent in.
#pragma once

#include <string_view>

// Text begins with Prefix, letters compared without regard to case.
bool BeginsNoCase(std::string_view Text, std::string_view Prefix);
// Text holds a CR or an LF.
bool HasLineBreak(std::string_view Text);
// Text holds a control character (below 0x20, or DEL).
bool HasControlChar(std::string_view Text);
