/*
 * Changes one key of an INI-style file in memory and writes the result back atomically.
 * WritePrivateProfileString reads the whole text and walks it line by line with NextLine.
 * HeaderName recognizes section headers and IsKeyLine recognizes key lines, both comparing names
 * through SameProfileName. The edit then touches only the span of one line, or inserts at one
 * offset, so every other byte stays as it was.
 */
#include "platform/profile.h"

#include <algorithm>
#include <cstddef>

#include "platform/file.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// One line of the file: [begin, contentEnd) is its text, [contentEnd, next) its line end.
struct Line {
  size_t begin, contentEnd, next;
};

// CR LF and a bare LF both end a line; a last line without LF has contentEnd and next both at the
// end of the text, and that is how callers spot it.
Line NextLine(const std::string &text, size_t pos) {
  size_t lf = text.find('\n', pos);
  if (lf == std::string::npos) return {pos, text.size(), text.size()};
  size_t end = (lf > pos && text[lf - 1] == '\r') ? lf - 1 : lf;
  return {pos, end, lf + 1};
}

// The name of a "[name]" line, or false when the line is no section header.
bool HeaderName(std::string_view content, std::string_view &name) {
  // Text after the first ']' is ignored: "[ Net ] ; old" names Net.
  std::string_view t = Trim(content);
  if (t.empty() || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string_view::npos) return false;
  name = Trim(t.substr(1, close - 1));
  return true;
}

bool IsKeyLine(std::string_view content, std::string_view key) {
  std::string_view t = Trim(content);
  // Lines starting with ';' are comments, never keys, even when they hold '='.
  if (t.empty() || t.front() == ';') return false;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  return SameProfileName(Trim(t.substr(0, eq)), key);
}

}  // namespace

bool SameProfileName(std::string_view A, std::string_view B) {
  // Only a-z are folded to A-Z; bytes of 0x80 and above, as in Shift-JIS names, must match
  // exactly.
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(A[i]), y = static_cast<unsigned char>(B[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

void WritePrivateProfileString(std::string_view Section, std::string_view Key, const char *Value,
                               const std::string &FileName) {
  std::string text;
  bool exists = ReadWholeFile(FileName, text);
  // Deleting from a missing file changes nothing and creates no file.
  if (!exists && Value == nullptr) return;

  std::string line;
  if (Value != nullptr) {
    std::string_view v(Value);
    // Example: "abc\r\nx" is written as abc; when neither find hits, npos keeps the value whole.
    v = v.substr(0, std::min(v.find('\r'), v.find('\n')));
    line.append(Key).append("=").append(v);
  }

  bool sectionFound = false;
  size_t insertAt = 0;  // after the last non-blank line of the section
  bool keyFound = false;
  Line keyLine{};
  for (size_t pos = 0; pos < text.size();) {
    Line l = NextLine(text, pos);
    pos = l.next;
    std::string_view content(text.data() + l.begin, l.contentEnd - l.begin);
    std::string_view name;
    if (HeaderName(content, name)) {
      // The section ends at the next header, so only the first section of that name is searched.
      if (sectionFound) break;
      if (SameProfileName(name, Trim(Section))) {
        sectionFound = true;
        insertAt = l.next;
      }
      continue;
    }
    if (!sectionFound) continue;
    // Blank lines do not move insertAt, so a new key lands before the blank lines that separate
    // sections.
    if (!Trim(content).empty()) insertAt = l.next;
    if (IsKeyLine(content, Trim(Key))) {
      keyFound = true;
      keyLine = l;
      break;
    }
  }

  // A last line without its line end gets one before anything follows it.
  auto endLineBefore = [&text](size_t at) -> std::string {
    // Example: a text "[S]" with no LF puts insertAt at its end, so "\r\n" goes before the new key
    // line.
    return (at > 0 && at == text.size() && text[at - 1] != '\n') ? "\r\n" : "";
  };

  if (keyFound) {
    if (Value == nullptr) {
      // The line is removed together with its line end.
      text.erase(keyLine.begin, keyLine.next - keyLine.begin);
    } else {
      // Only the file's last line can lack a line end; a replaced last line gets one.
      std::string ending = keyLine.next == keyLine.contentEnd ? "\r\n" : "";
      text.replace(keyLine.begin, keyLine.contentEnd - keyLine.begin, line + ending);
    }
  } else if (Value == nullptr) {
    // Deleting a key that is not there leaves the file untouched.
    return;
  } else if (sectionFound) {
    text.insert(insertAt, endLineBefore(insertAt) + line + "\r\n");
  } else {
    std::string add = endLineBefore(text.size());
    add.append("[").append(Section).append("]\r\n").append(line).append("\r\n");
    text += add;
  }
  // Written even when the new text equals the old.
  WriteFileAtomic(FileName, text, 0600);
}
