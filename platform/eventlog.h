// The event log on the system log, with a file sink for tests (VELK_EVENTLOG_FILE), and the
// conversion of the program's Shift-JIS texts for the system's UTF-8 outputs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Event types of an entry.
constexpr uint16_t EVENTLOG_SUCCESS = 0;
constexpr uint16_t EVENTLOG_ERROR_TYPE = 1;
constexpr uint16_t EVENTLOG_WARNING_TYPE = 2;
constexpr uint16_t EVENTLOG_INFORMATION_TYPE = 4;

// One entry of `source` with one Shift-JIS text. Goes to the system log's socket (/dev/log, or
// VELK_SYSLOG_SOCKET) as syslog(3) would send it (facility daemon, the source as its tag) or,
// when VELK_EVENTLOG_FILE is set, as one line appended to that file:
//   source TAB type TAB event id (8 upper-case hex digits) TAB text
// with the text in UTF-8 and backslash, CR, LF and TAB written as \\ \r \n \t.
// With copyToStderr, the text also goes to stderr, each line after "velk: ", when stderr is a
// terminal or the log did not take the entry. False when the log did not take it.
bool ReportEventEntry(const std::string &source, uint16_t type, uint32_t eventId, std::string_view text,
                      bool copyToStderr = true);

// A Shift-JIS text that the event log does not get, on stderr after "velk: " where entries are
// copied there: stderr is a terminal, or the log cannot be reached.
void WriteServiceNote(std::string_view sjis);

// Shift-JIS (CP932) to UTF-8; a byte that does not convert becomes '?'.
std::string SjisToSystemText(std::string_view sjis);

// UTF-8 (file names) to Shift-JIS, for texts that carry them; a byte that does not convert, or
// a character Shift-JIS does not hold, becomes '?'.
std::string SystemTextToSjis(std::string_view utf8);

// One line on stderr, converted to UTF-8.
void WriteConsoleError(std::string_view sjis);
