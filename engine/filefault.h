// File faults that must not stop the scheduler: a log line that cannot be written, a save that
// is retried later, an unreadable page list. They are told to the running mode's sink (the
// service's event log, the window's status bar) instead of ending the work half-way.
#pragma once

#include <functional>
#include <string>

using TFileFaultSink = std::function<void(const std::string &text)>;
// The sink of the running mode; an empty one drops the reports.
void SetFileFaultSink(TFileFaultSink sink);
// Tells the sink.
void ReportFileFault(const std::string &text);

// Runs step; a file error it raises is reported and swallowed. True when the step succeeded.
bool NonFatal(const std::function<void()> &step);
