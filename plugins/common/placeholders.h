// Placeholder templates: the query of an update URL with <L0> to <L3> where values that a
// plug-in obtains during its dialogue go.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The value for a placeholder whose second character is Which ('0' for <L0>); nullopt when the
// plug-in knows no such value.
using TPlaceholderValue = std::function<std::optional<std::string>(char Which)>;

// Replaces every placeholder of Template: a '<' followed within three characters by '>' whose
// text begins with 'L' or 'l'. Only the first two characters count ("<L0x>" is L0). A
// placeholder the plug-in does not know gets the value inserted last, or nothing. Inserted
// values are not scanned again, so a value that holds a placeholder text stays as it is.
std::string ExpandPlaceholders(std::string_view Template, const TPlaceholderValue &Value);
