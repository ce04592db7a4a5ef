// The activity log log/events.log and the reply logs log/id%.6d.log, written while the Log
// setting is on. File errors reach the caller as EFileError.
#pragma once

#include <string>

#include "engine/records.h"

// Appends Line and CR LF to log/events.log (one write on an O_APPEND descriptor, so the
// windowed program and the service never lose or mix each other's lines).
void WriteEventsLog(const std::string &Line);
// WriteEventsLog for a run that goes on: a line that cannot be written is reported instead.
void LogEventLine(const std::string &Line);
// Replaces log/id%.6d.log of Event.ID with Response (NUL-terminated) reduced to plain text,
// at most 5129 characters. Nothing is written while the work buffer is busy.
void WriteResponseLog(const EVENT_DATA &Event, const char *Response);
// Creates or replaces log/<Name> with Text up to its NUL.
void WriteLogFile(const std::string &Name, const char *Text);
// Deletes the reply log of Event.ID; a missing file or a failure is ignored.
void DeleteResponseLog(const EVENT_DATA &Event);
