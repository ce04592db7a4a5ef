/*
 * Expands <L..> placeholders in one left-to-right pass over a copy of the template, asking Value
 * for each placeholder's text.
 */
#include "plugins/common/placeholders.h"

#include "engine/fixedtext.h"

std::string ExpandPlaceholders(std::string_view Template, const TPlaceholderValue &Value) {
  if (Template.empty()) return std::string();
  std::string s(Template);
  std::string last;
  size_t lt = std::string::npos;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '<') {
      // Only the latest '<' counts as the start of a placeholder.
      lt = i;
    } else if (c == '>' && lt != std::string::npos && i <= lt + 4 && i > lt + 1 &&
               (s[lt + 1] == 'L' || s[lt + 1] == 'l')) {
      // "<L>" gives Which '\0', "<L0>" gives '0', and "<L0x>" still gives '0'.
      const char which = i > lt + 2 ? s[lt + 2] : '\0';
      std::optional<std::string> v = Value ? Value(which) : std::nullopt;
      // An unknown placeholder reuses the previous value, or nothing.
      if (v) last = *v;
      s.replace(lt, i - lt + 1, last);
      // The scan goes on behind the value: a server's text is never expanded itself.
      i = lt + last.size();
      lt = std::string::npos;
      continue;
    }
    ++i;
  }
  return s;
}

TPlaceholderValue OnlyL0(std::string Value) {
  return [value = std::move(Value)](char Which) -> std::optional<std::string> {
    if (Which == '0') return value;
    return std::nullopt;
  };
}

bool ExpandIntoQuery(HTTP_REQUEST &Req, std::string_view Template, const TPlaceholderValue &Value) {
  const std::string expanded = ExpandPlaceholders(Template, Value);
  // A result of exactly the field's size is refused along with longer ones.
  if (expanded.size() >= sizeof Req.Query) return false;
  SetField(Req.Query, expanded);
  return true;
}
