// The MACRO conversation interpreter: Command lines, a Response table and the peer's answers
// all come from the input; the connection is a stand-in that replays the answers.
// Input: command lines (LF-separated), NUL, table lines (LF-separated), NUL, answers separated
// by the byte 0x01.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/macroconv.h"
#include "engine/wincmd.h"

namespace {
std::vector<std::string> Split(std::string_view s, char sep, size_t max) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size() && out.size() < max) {
    size_t end = s.find(sep, start);
    if (end == std::string_view::npos) end = s.size();
    out.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in(reinterpret_cast<const char *>(data), size);
  size_t a = in.find('\0');
  std::string_view commands = in.substr(0, a);
  std::string_view rest = a == std::string_view::npos ? std::string_view() : in.substr(a + 1);
  size_t b = rest.find('\0');
  std::string_view table = rest.substr(0, b);
  std::string_view answers = b == std::string_view::npos ? std::string_view() : rest.substr(b + 1);

  PLAGIN_DATA def;
  InitServiceData(def);
  def.Command = Split(commands, '\n', 64);
  def.Response = Split(table, '\n', 64);
  std::vector<std::string> replies = Split(answers, '\x01', 64);
  size_t next = 0;
  MacroChannel channel{[](const char *, int) { return 0; },
                       [&](char *Buf, int Room) {
                         std::string r = next < replies.size() ? replies[next++] : std::string();
                         size_t n = std::min(r.size(), static_cast<size_t>(Room));
                         std::memcpy(Buf, r.data(), n);
                         Buf[n] = '\0';
                         return static_cast<int>(n);
                       },
                       [](int) {}};
  std::vector<char> work(kWorkBufferSize);
  std::vector<char> buf(200);
  int err = 0;
  RunMacroConversation(def, work.data(), buf.data(), static_cast<int>(buf.size()), channel, err);
  return 0;
}
