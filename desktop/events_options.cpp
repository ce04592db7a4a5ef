/*
 * Parses plug-in option definitions. Each entry holds a label line, optionally followed by
 * ",name|name…", then a key line and a line of '|'-separated choices. BuildOptionRows matches the
 * saved key/value pairs to those definitions and turns the stored values into display names.
 * BuildOptionsText reverses this, writing the key/value lines followed by two IP lines. Each row's
 * Definition index links the two passes.
 */
#include "desktop/events_options.h"

#include <utility>

namespace {

// A case-sensitive substring search in which an empty text occurs nowhere.
bool Occurs(std::string_view text, std::string_view line) {
  return !text.empty() && line.find(text) != std::string_view::npos;
}

}  // namespace

// Empty text gives no pieces. Otherwise n separators give n+1 pieces, empty ones included: "a||b"
// gives "a", "", "b", and "a|" gives "a", "".
std::vector<std::string> SplitText(std::string_view Text, char Sep) {
  std::vector<std::string> pieces;
  if (Text.empty()) return pieces;
  size_t start = 0;
  for (;;) {
    size_t at = Text.find(Sep, start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(Text.substr(start));
      return pieces;
    }
    pieces.emplace_back(Text.substr(start, at - start));
    start = at + 1;
  }
}

// Lines that are missing leave their members empty, and lines after the third are ignored.
TOptionDef::TOptionDef(std::string_view Entry) {
  std::vector<std::string> lines = SplitText(Entry, '\n');
  if (lines.size() > 0) LabelLine = lines[0];
  if (lines.size() > 1) Key = lines[1];
  if (lines.size() > 2) ChoiceLine = lines[2];
}

bool TOptionDef::HasDisplayNames() const { return LabelLine.find(',') != std::string::npos; }

// Without a comma, find returns npos and the whole line is the label.
std::string TOptionDef::Label() const { return LabelLine.substr(0, LabelLine.find(',')); }

// The names are the text between the first and second commas, so "Mode,On|Off,x" gives "On" and
// "Off".
std::vector<std::string> TOptionDef::DisplayNames() const {
  size_t comma = LabelLine.find(',');
  if (comma == std::string::npos) return {};
  std::string_view rest = std::string_view(LabelLine).substr(comma + 1);
  return SplitText(rest.substr(0, rest.find(',')), '|');
}

std::vector<std::string> TOptionDef::Choices() const { return SplitText(ChoiceLine, '|'); }

// Names replace choices position by position. Choices beyond the last name keep their raw values.
std::vector<std::string> TOptionDef::OfferedValues() const {
  std::vector<std::string> values = Choices();
  if (HasDisplayNames()) {
    std::vector<std::string> names = DisplayNames();
    for (size_t k = 0; k < values.size() && k < names.size(); ++k) values[k] = names[k];
  }
  return values;
}

std::string TOptionDef::ShownValue(const std::string &Stored) const {
  if (!HasDisplayNames()) return Stored;
  const std::vector<std::string> choices = Choices(), names = DisplayNames();
  // From the last choice to the first, going on with the value a match gave.
  std::string value = Stored;
  bool matched = false;
  // Because `value` changes on a match, later steps compare the name. With choices "a|b" and names
  // "q|a", the stored "b" becomes "a" at k=1 and then "q" at k=0. An unmatched value falls back to
  // the first name.
  for (size_t k = choices.size(); k-- > 0;) {
    if (choices[k] == value && k < names.size()) {
      value = names[k];
      matched = true;
    }
  }
  if (!matched && !names.empty()) value = names[0];
  return value;
}

// This uses the same reverse chaining. A shown value that matches no name is returned unchanged.
std::string TOptionDef::StoredValue(const std::string &Shown) const {
  if (!HasDisplayNames()) return Shown;
  const std::vector<std::string> choices = Choices(), names = DisplayNames();
  std::string value = Shown;
  for (size_t k = choices.size(); k-- > 0;)
    if (k < names.size() && names[k] == value) value = choices[k];
  return value;
}

std::vector<TOptionRow> BuildOptionRows(const std::vector<std::string> &Options, std::string_view SavedText) {
  std::vector<TOptionRow> rows;
  std::vector<TOptionDef> defs;
  for (size_t i = 0; i < Options.size(); ++i) {
    const TOptionDef &def = defs.emplace_back(Options[i]);
    std::vector<std::string> choices = def.Choices();
    // A row starts with the definition's first choice, or "" when it has none, until a saved pair
    // overrides it.
    rows.push_back({def.LabelLine, choices.empty() ? std::string() : choices[0], i});
  }

  // Saved pairs: (key, value) lines; a last line without its partner pairs with "".
  std::vector<std::string> lines = SplitText(SavedText, '\n');
  if (lines.size() % 2 != 0) lines.emplace_back();
  for (TOptionRow &row : rows) {
    const TOptionDef &def = defs[row.Definition];
    for (size_t p = 0; p < lines.size(); p += 2) {
      const std::string &key = lines[p], &value = lines[p + 1];
      // A key of "" or "&" makes the pair match by its value inside the choice line. Any other key
      // matches as a substring of the definition's key, and the first matching pair wins.
      bool byValue = key.empty() || key == "&";
      if (byValue ? Occurs(value, def.ChoiceLine) : Occurs(key, def.Key)) {
        row.Value = value;
        break;
      }
    }
  }

  // Only definitions with display names get a caption and value translated. The others keep the
  // full label line and the stored value.
  for (TOptionRow &row : rows) {
    const TOptionDef &def = defs[row.Definition];
    if (!def.HasDisplayNames()) continue;
    row.Caption = def.Label();
    row.Value = def.ShownValue(row.Value);
  }
  return rows;
}

std::string BuildOptionsText(std::vector<TOptionRow> &Rows, const std::vector<std::string> &Options,
                             std::string_view IPAddress, std::string_view AutoIPAddress) {
  std::string text;
  for (size_t r = 0; r < Rows.size(); ++r) {
    TOptionRow &row = Rows[r];
    if (row.Definition < Options.size()) {
      TOptionDef def(Options[row.Definition]);
      text += def.Key;
      text += '\n';
      row.Value = def.StoredValue(row.Value);
    } else {
      text += '\n';
    }
    text += row.Value;
    if (r + 1 < Rows.size()) text += '\n';
  }
  text += '\n';
  text += IPAddress;
  text += '\n';
  text += AutoIPAddress;
  return text;
}

// A typed line break would shift the key/value line pairing, so each one becomes a space.
std::string TypedOptionValue(std::string_view Text) {
  std::string value(Text);
  for (char &c : value)
    if (c == '\n') c = ' ';
  return value;
}
