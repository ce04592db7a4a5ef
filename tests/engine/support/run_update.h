// One DNS update as the schedulers run it: in the shared reply buffer, then the result text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/records.h"
#include "engine/srvdat.h"

// A DNS update event (record version 7) with its ID and account fields; everything else zero.
EVENT_DATA AccountEvent(uint16_t Id, std::string_view User, std::string_view Password, std::string_view Host,
                        std::string_view Domain);
// Fills the tags of Def's update URL and conversation lines with Event's values, as the
// schedulers do before an update.
void ExpandForUpdate(PLAGIN_DATA &Def, const EVENT_DATA &Event);

// Runs ExecuteUpdate for Event by Def (loaded from the definition file Plg); leaves the reply
// and the code's result text in Reply and Text. -1 when the reply buffer is busy.
int RunUpdate(const EVENT_DATA &Event, PLAGIN_DATA &Def, const std::string &Plg, std::string &Reply,
              std::string &Text);
