// Option definitions come from files anyone may drop into plug-in/, saved option texts from
// velk.dat: the editor's option rows and options text over arbitrary bytes. The input is the
// definitions' entries and then the saved text, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/events_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> pieces = SplitText(input, '\0');
  if (pieces.empty()) return 0;
  std::string saved = pieces.back();
  pieces.pop_back();
  std::vector<TOptionRow> rows = BuildOptionRows(pieces, saved);
  if (rows.size() != pieces.size()) std::abort();
  for (const TOptionRow &row : rows) {
    TOptionDef def(pieces[row.Definition]);
    def.OfferedValues();
  }
  std::string text = BuildOptionsText(rows, pieces, "X", "Y");
  // Read back, the text gives every row a value again.
  if (BuildOptionRows(pieces, text).size() != rows.size()) std::abort();
  return 0;
}
