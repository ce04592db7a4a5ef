// The service options of a DNS event, without widgets: the rows the editor shows for a service
// definition's Options, the saved values put back into them, and the options text stored in
// EVENT_DATA.Options. Every text is Shift-JIS.
//
// An option definition is three lines: the label (before a first comma; after it, up to a
// second comma, display names separated by "|"), the key that precedes the value in the
// options text, and the choice values separated by "|" (the first is the default).
// The options text: for each option its key line and value, then the definition's
// IPAddress and AutoIPAddress texts, all joined by LF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Options texts longer than this do not fit EVENT_DATA.Options and are refused.
inline constexpr size_t OptionsTextMax = 254;

// Cuts Text at every Sep, keeping empty pieces; an empty text gives no piece.
std::vector<std::string> SplitText(std::string_view Text, char Sep);

struct TOptionDef {
  std::string LabelLine;
  std::string Key;
  std::string ChoiceLine;

  explicit TOptionDef(std::string_view Entry);  // "label LF key LF choices"
  bool HasDisplayNames() const;                 // the label line holds a comma
  std::string Label() const;                    // the text shown in the option column
  std::vector<std::string> DisplayNames() const;
  std::vector<std::string> Choices() const;
  // What the value editor offers: the choices, display names in their place where given.
  std::vector<std::string> OfferedValues() const;
  // The stored value of a shown one, and back.
  std::string StoredValue(const std::string &Shown) const;
  std::string ShownValue(const std::string &Stored) const;
};

struct TOptionRow {
  std::string Caption;
  std::string Value;  // as shown
  size_t Definition;  // index into the definition's Options
};

// The rows of a definition's options with their defaults, then the values of SavedText (an
// options text as stored) where its pairs match, shown with display names.
std::vector<TOptionRow> BuildOptionRows(const std::vector<std::string> &Options, std::string_view SavedText);

// The options text of Rows. Each row's shown value is turned back into its stored value in place.
std::string BuildOptionsText(std::vector<TOptionRow> &Rows, const std::vector<std::string> &Options,
                             std::string_view IPAddress, std::string_view AutoIPAddress);

// A value typed into the value editor: line feeds become blanks.
std::string TypedOptionValue(std::string_view Text);
