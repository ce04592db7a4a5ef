// Reply classification: a Response table, a selection and a reply, all from the input.
// Input: table lines separated by LF, a NUL, the selection, a NUL, the reply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/reply.h"
#include "engine/srvdat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in(reinterpret_cast<const char *>(data), size);
  size_t a = in.find('\0');
  std::string_view table = in.substr(0, a);
  std::string_view rest = a == std::string_view::npos ? std::string_view() : in.substr(a + 1);
  size_t b = rest.find('\0');
  std::string spec(rest.substr(0, b));
  std::string reply(b == std::string_view::npos ? std::string_view() : rest.substr(b + 1));

  PLAGIN_DATA def;
  InitServiceData(def);
  size_t start = 0;
  while (start <= table.size() && def.Response.size() < 200) {
    size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    def.Response.emplace_back(table.substr(start, end - start));
    start = end + 1;
  }
  MatchResponse(reply.c_str(), def, spec.c_str());
  AnalyzeResponse(reply.c_str(), def);
  std::string text;
  GetResultMessage(static_cast<int>(reply.size()) - 10, "", text);
  FreeServiceData(def);
  return 0;
}
