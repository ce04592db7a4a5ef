#include "engine/filefault.h"

#include <mutex>

#include "platform/clock.h"
#include "platform/file.h"

namespace {

constexpr uint64_t kRepeatAfterMs = 60ull * 60 * 1000;

std::mutex g_lock;
TFileFaultSink g_sink;
std::string g_lastText;
uint64_t g_lastAt = 0;

}  // namespace

void SetFileFaultSink(TFileFaultSink sink) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_sink = std::move(sink);
  g_lastText.clear();
}

void ReportFileFault(const std::string &text) {
  TFileFaultSink sink;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    const uint64_t now = MonotonicMs();
    // A fault that lasts (a full disk) would otherwise be told on every tick.
    if (text == g_lastText && now - g_lastAt < kRepeatAfterMs) return;
    g_lastText = text;
    g_lastAt = now;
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
