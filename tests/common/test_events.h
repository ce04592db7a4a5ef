// Event records for tests.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/fixedtext.h"
#include "engine/records.h"

// An enabled event of `kind` with `frequency`, never run.
inline EVENT_DATA NewEvent(std::string_view title, uint8_t kind, int32_t frequency, uint16_t id = 0) {
  EVENT_DATA e{};
  e.Version = 7;
  e.ID = id;
  e.Enabled = 1;
  SetField(e.Title, title);
  e.EventType = kind;
  e.Frequency = frequency;
  e.LastResult = -1;
  return e;
}
