/*
 * Holds one process-wide sink for file faults behind a mutex. NonFatal reports and swallows only
 * EFileError.
 */
#include "engine/filefault.h"

#include <mutex>

#include "platform/file.h"

namespace {

std::mutex g_lock;
TFileFaultSink g_sink;

}  // namespace

void SetFileFaultSink(TFileFaultSink sink) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_sink = std::move(sink);
}

void ReportFileFault(const std::string &text) {
  TFileFaultSink sink;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // The sink is copied, then called outside the lock, so it may replace itself.
    sink = g_sink;
  }
  if (sink) sink(text);
}

bool NonFatal(const std::function<void()> &step) {
  try {
    step();
    return true;
  } catch (const EFileError &e) {
    ReportFileFault(e.what());
    return false;
  }
}
