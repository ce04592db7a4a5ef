// Placeholder templates: the query of an update URL with <L0> to <L3> where values that a
// plug-in obtains during its dialogue go.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/records.h"

// The value for a placeholder whose second character is Which ('0' for <L0>); nullopt when the
// plug-in knows no such value.
using TPlaceholderValue = std::function<std::optional<std::string>(char Which)>;

// Replaces every placeholder of Template: a '<' followed within three characters by '>' whose
// text begins with 'L' or 'l'. Only the first two characters count ("<L0x>" is L0). A
// placeholder the plug-in does not know gets the value inserted last, or nothing. Inserted
// values are not scanned again, so a value that holds a placeholder text stays as it is.
std::string ExpandPlaceholders(std::string_view Template, const TPlaceholderValue &Value);

// The values of the plug-ins that fill <L0> alone (a page token, an ID).
TPlaceholderValue OnlyL0(std::string Value);
// Expands Template into Req.Query. False, with the query left as it was, when the result does
// not fit the field: a query cut to fit would update with other values than the service
// definition asked for.
bool ExpandIntoQuery(HTTP_REQUEST &Req, std::string_view Template, const TPlaceholderValue &Value);
