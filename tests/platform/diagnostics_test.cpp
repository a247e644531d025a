// Standard-error lines, debugger output and the start-up logger, checked on
// the real descriptors: nothing but the protocol may reach standard output.
#include "platform/diagnostics.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <thread>

#include "support/platform.h"
#include "support/stream_capture.h"
#include "platform/debug_sink.h"

namespace vemo {
namespace {

using testing::kCrtNewline;
using testing::LineEnds;
using testing::RecordingDebugSink;
using testing::StreamCapture;

TEST(ReportError, WritesOnePrefixedLineToStandardErrorOnly) {
  const struct {
    std::string message;
    std::string line;
  } cases[] = {
      {"cannot determine the endpoint", "vemo-mcp: cannot determine the endpoint"},
      {"", "vemo-mcp: "},
      // No cleaning: the bytes go as they are.
      {"bad \xFF byte", "vemo-mcp: bad \xFF byte"},
      // Up to the first zero byte.
      {std::string("cut\0here", 8), "vemo-mcp: cut"},
  };
  for (const auto& c : cases) {
    StreamCapture out(1, LineEnds::AsConsole);
    StreamCapture err(2, LineEnds::AsConsole);
    reportError(c.message);
    EXPECT_EQ(err.finish(), c.line + kCrtNewline);
    EXPECT_EQ(out.finish(), "");
  }
}

// Two threads each write 50 lines of 3000 bytes at once; each line must land whole, never split by
// the other thread's bytes.
TEST(ReportError, ConcurrentLinesDoNotInterleave) {
  StreamCapture err(2, LineEnds::AsConsole);
  const std::string a(3000, 'a');
  const std::string b(3000, 'b');
  std::thread t1([&] {
    for (int i = 0; i < 50; ++i) reportError(a);
  });
  std::thread t2([&] {
    for (int i = 0; i < 50; ++i) reportError(b);
  });
  t1.join();
  t2.join();
  const std::string text = err.finish();
  const std::string lineA = "vemo-mcp: " + a + kCrtNewline;
  const std::string lineB = "vemo-mcp: " + b + kCrtNewline;
  // On POSIX each line is 10 + 3000 + 1 = 3011 bytes, so the total is 50 × 6022 = 301100. Checking
  // the size first also lets the loop below step in whole lines without reading past the end. That
  // stepping works only because lineA and lineB have the same length.
  ASSERT_EQ(text.size(), 50 * (lineA.size() + lineB.size()));
  for (size_t pos = 0; pos < text.size();) {
    const std::string_view rest(text.data() + pos, lineA.size());
    ASSERT_TRUE(rest == lineA || rest == lineB) << "interleaved at byte " << pos;
    pos += lineA.size();
  }
}

// The invalid 0xFF byte is dropped, while the valid two-byte UTF-8 sequence stays. An empty
// message is still delivered.
TEST(DebugOutput, SinkReceivesCleanedText) {
  RecordingDebugSink sink;
  debugOutput("caf\xC3\xA9 \xFF(ok)");
  debugOutput("");
  EXPECT_EQ(sink.messages, (std::vector<std::string>{"caf\xC3\xA9 (ok)", ""}));
}

// The system debug destination is neither descriptor, even for a message with an invalid byte.
TEST(DebugOutput, SystemDestinationWritesNeitherStandardStream) {
  StreamCapture out(1, LineEnds::AsConsole);
  StreamCapture err(2, LineEnds::AsConsole);
  debugOutput("a platform detail");
  debugOutput("with a bad byte \xFF");
  EXPECT_EQ(out.finish(), "");
  EXPECT_EQ(err.finish(), "");
}

TEST(InstallDefaultLogger, UnnamedLoggerWritesToStandardErrorOnly) {
  std::string out;
  std::string err;
  {
    // Installed while captured: on Windows the sink keeps the system handle
    // that standard error had when it was made.
    StreamCapture outCapture(1, LineEnds::AsConsole);
    StreamCapture errCapture(2, LineEnds::AsConsole);
    installDefaultLogger();
    spdlog::warn("from a library");
    // Flushed so the warning is in the captured file before finish() reads it.
    spdlog::default_logger()->flush();
    out = outCapture.finish();
    err = errCapture.finish();
  }
  // Installed again outside the captures, so the logger left behind writes to the restored
  // standard error rather than the removed temporary file.
  installDefaultLogger();
  auto logger = spdlog::default_logger();
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->name(), "");
  ASSERT_EQ(logger->sinks().size(), 1u);
  // The cast yields null unless the only sink is the multi-threaded standard-error sink.
  EXPECT_NE(std::dynamic_pointer_cast<spdlog::sinks::stderr_sink_mt>(logger->sinks()[0]), nullptr);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("from a library"), std::string::npos) << err;
}

}  // namespace
}  // namespace vemo
