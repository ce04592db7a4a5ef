// One DNS update as the schedulers run it: in the shared reply buffer, then the result text.
#pragma once

#include <string>

#include "engine/records.h"
#include "engine/srvdat.h"

// Runs ExecuteUpdate for Event by Def (loaded from the definition file Plg); leaves the reply
// and the code's result text in Reply and Text. -1 when the reply buffer is busy.
int RunUpdate(const EVENT_DATA &Event, PLAGIN_DATA &Def, const std::string &Plg, std::string &Reply,
              std::string &Text);
