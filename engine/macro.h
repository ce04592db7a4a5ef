// Macro tags of the service definitions (<D>, <U>, <i>, <O1> ...) filled with an event's values.
#pragma once

#include <string>
#include <string_view>

#include "engine/records.h"

// Expands every tag of Template with the values of Event. Values are expanded in turn.
void ExpandMacro(std::string_view Template, const EVENT_DATA *Event, std::string &Result);
// Expands only <i> and <I> (one address for the whole call); every other tag stays.
void ExpandIPMacro(std::string_view Template, const EVENT_DATA *Event, std::string &Result);
// How many address tags found no address and became "0.0.0.0" so far (for the warning line).
unsigned NoAddressCount();
