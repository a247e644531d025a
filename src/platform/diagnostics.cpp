// Standard error lines, debugger output and the start-up logger: the parts
// that are the same on every platform.
#include "platform/diagnostics.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/platform_internal.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace vemo {

namespace {

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

DebugOutputSink& debugSink() {
  static DebugOutputSink sink;
  return sink;
}

// Set while this thread is inside debugOutput. A conversion that fails while
// converting a debugger message reports through debugOutput again; that inner
// report is dropped instead of repeating the same failure without end.
thread_local bool tl_inDebugOutput = false;

}  // namespace

void reportError(std::string_view message) {
  // One formatted write, so that the C run-time's per-call lock keeps lines
  // from different threads apart. "%s" stops at the first zero byte.
  const std::string text(message);
  std::fprintf(stderr, "vemo-mcp: %s\n", text.c_str());
  std::fflush(stderr);
}

void debugOutput(std::string_view message) {
  if (tl_inDebugOutput) return;
  tl_inDebugOutput = true;
  struct Reset {
    ~Reset() { tl_inDebugOutput = false; }
  } reset;

  const std::string clean = sanitizeUtf8(message);
  std::u16string wide;
  try {
    wide = utf8ToWide(clean);
  } catch (const IConvError&) {
    return;
  }

  DebugOutputSink sink;
  {
    std::lock_guard<std::mutex> lock(sinkMutex());
    sink = debugSink();
  }
  if (sink) {
    sink(clean);
  } else {
    detail::writeSystemDebugOutput(clean, wide);
  }
}

void setDebugOutputSink(DebugOutputSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  debugSink() = std::move(sink);
}

void installDefaultLogger() {
  // spdlog's own default logger writes to standard output, which carries the
  // protocol; it must be replaced before anything could log.
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  auto logger = std::make_shared<spdlog::logger>("", std::move(sink));
  spdlog::set_default_logger(std::move(logger));
}

}  // namespace vemo
