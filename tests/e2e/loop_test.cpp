// The bridge's one loop with the real binaries: nothing it waits for (an
// editor coming up, an assistant that stops reading, an editor that stops
// reading) stops it answering the other side or noticing the end of input,
// and what waits toward a peer stays bounded without a byte lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>

#include "e2e/messages.h"
#include "e2e/sandbox.h"

namespace vemo::e2e {
namespace {

Reply nextReply(ChildProcess& bridge) {
  auto line = bridge.readLine();
  EXPECT_TRUE(line) << "no reply; stderr:\n" << bridge.stderrText();
  return line ? parseReply(*line).value_or(Reply{}) : Reply{};
}

// AddressSanitizer keeps freed memory in quarantine, so a sanitized bridge's
// peak says nothing of its bound. GCC says so with __SANITIZE_ADDRESS__,
// clang 14 only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// An editor that starts listening this long after it was started: long
// enough for the test to be answered meanwhile on a slow machine, and below
// the bridge's own 20 s wait for a started editor.
const std::pair<std::string, std::string> kLateEditor{
    "VEMO_EDITOR_START_DELAY_MS",
    std::to_string(std::min(testing::scaled(milliseconds(3000)), milliseconds(15000)).count())};

// A bridge whose editor has taken call 1 and then stopped reading its pipe.
std::unique_ptr<ChildProcess> startWithStalledEditor(Sandbox& sb) {
  sb.writeManifest();
  auto bridge = sb.startBridge({}, {{"VEMO_EDITOR_HANG_ON", "hang"}});
  if (!bridge) return nullptr;
  const std::string hang = toolCall("1", "hang");
  if (!bridge->writeLine(hang) || !sb.waitForEditorReceived(hang)) {
    ADD_FAILURE() << "the editor did not take the stalling call; stderr:\n" << bridge->stderrText();
    return nullptr;
  }
  return bridge;
}

TEST(Loop, LocalRequestsAreAnsweredWhileTheEditorItStartedIsNotYetListening) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({}, {kLateEditor});
  ASSERT_TRUE(bridge);
  ASSERT_TRUE(bridge->writeLine(toolCall("1", "echo", R"({"text":"late"})")));
  ASSERT_TRUE(bridge->waitForStderr("vemo-mcp: starting VEMO ("));
  ASSERT_TRUE(bridge->writeLine(pingRequest("2")));
  Reply ping = nextReply(*bridge);
  EXPECT_EQ(ping.idText, "2");
  EXPECT_TRUE(ping.isResult);
  // Answered while the editor was still coming up, not after it.
  EXPECT_EQ(bridge->stderrText().find("connected to"), std::string::npos) << bridge->stderrText();
  // A second call meanwhile waits on the same start.
  ASSERT_TRUE(bridge->writeLine(toolCall("3", "echo", R"({"text":"same start"})")));
  EXPECT_EQ(nextReply(*bridge).firstText, "late");
  EXPECT_EQ(nextReply(*bridge).firstText, "same start");
  EXPECT_EQ(sb.editorArgvLines().size(), 1u);
}

TEST(Loop, EndOfInputWhileTheEditorComesUpEndsTheBridgeAndStartsNothingMore) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({}, {kLateEditor});
  ASSERT_TRUE(bridge);
  ASSERT_TRUE(bridge->writeLine(toolCall("1", "echo", R"({"text":"a"})")));
  ASSERT_TRUE(bridge->waitForStderr("vemo-mcp: starting VEMO ("));
  ASSERT_TRUE(bridge->writeLine(toolCall("2", "echo", R"({"text":"b"})")));
  ASSERT_TRUE(bridge->writeLine(pingRequest("3")));
  EXPECT_EQ(nextReply(*bridge).idText, "3");
  bridge->closeStdin();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
  EXPECT_EQ(bridge->stderrText().find("connected to"), std::string::npos) << bridge->stderrText();
  // The one editor comes up and is never joined by a second.
  ASSERT_TRUE(sb.waitForEditorListening());
  EXPECT_EQ(sb.editorArgvLines().size(), 1u);
}

TEST(Loop, AClientThatStopsReadingHoldsTheFloodAtTheBoundAndGetsEveryByteInOrder) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge();
  ASSERT_TRUE(bridge);
  ASSERT_TRUE(bridge->writeLine(toolCall("0", "echo", R"({"text":"warm"})")));
  EXPECT_EQ(nextReply(*bridge).idText, "0");
  const int64_t before = bridge->residentBytes();

  constexpr int calls = 48;
  constexpr size_t replyBytes = 1048576;
  const auto call = [&](int id) {
    return toolCall(std::to_string(id), "echo", R"({"text":"flood","reply_bytes":)" + std::to_string(replyBytes) + "}");
  };
  bridge->pauseStdout(true);
  for (int id = 1; id <= calls; ++id) ASSERT_TRUE(bridge->writeLine(call(id)));
  // The editor takes call 2 once the first answer has left it whole: the
  // flood is on its way toward a client that reads nothing.
  ASSERT_TRUE(sb.waitForEditorReceived(call(2))) << bridge->stderrText();
  bridge->pauseStdout(false);
  for (int id = 1; id <= calls; ++id) {
    auto line = bridge->readLine();
    ASSERT_TRUE(line) << id << bridge->stderrText();
    EXPECT_EQ(line->size(), replyBytes);
    Reply reply = parseReply(*line).value_or(Reply{});
    ASSERT_EQ(reply.idText, std::to_string(id));
    EXPECT_EQ(reply.firstText, "flood");
  }
  // The most the bridge held, stalled or draining, is far below the 48 MiB
  // that passed. The sanitizer's quarantine keeps freed memory resident, so
  // only a plain build can show the bound.
  const int64_t peak = bridge->peakResidentBytes();
  if (!kSanitized && before > 0 && peak > 0) {
    EXPECT_LT(peak - before, 20 * 1048576) << before << " -> " << peak;
  }
  RecordProperty("peak_growth_bytes", std::to_string(peak - before));
  bridge->closeStdin();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
}

TEST(Loop, AnEditorThatStopsReadingStopsNeitherPingsNorTheEndOfInput) {
  Sandbox sb;
  auto bridge = startWithStalledEditor(sb);
  ASSERT_TRUE(bridge);
  // More than the pipe holds: the rest waits in the bridge, under its bound.
  const std::string head = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":)"
                           R"({"text":"x"},"_meta":{"padding":")";
  ASSERT_TRUE(bridge->writeLine(head + std::string(3 * 1048576, 'p') + R"("}}})"));
  for (int id = 3; id <= 5; ++id) {
    ASSERT_TRUE(bridge->writeLine(pingRequest(std::to_string(id))));
    EXPECT_EQ(nextReply(*bridge).idText, std::to_string(id));
  }
  bridge->closeStdin();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
}

TEST(Loop, CallsSentWhileTheEditorStartsWaitUnderTheBoundAndAreAllAnsweredInOrder) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({}, {{"VEMO_EDITOR_START_DELAY_MS", "8000"}});
  ASSERT_TRUE(bridge);
  ASSERT_TRUE(bridge->writeLine(pingRequest("0")));
  EXPECT_EQ(nextReply(*bridge).idText, "0");
  const int64_t baseline = bridge->residentBytes();

  // 200 MiB, far more than may wait toward the editor: the bridge stops
  // reading at the bound and the writes wait for the editor with it.
  constexpr size_t callBytes = 262144;
  constexpr int calls = 800;
  std::thread writer([&] {
    for (int id = 1; id <= calls; ++id) {
      if (!bridge->writeLine(paddedEchoCall(std::to_string(id), callBytes))) return;
    }
  });
  for (int id = 1; id <= calls; ++id) {
    Reply reply = nextReply(*bridge);
    if (reply.idText != std::to_string(id)) {
      ADD_FAILURE() << "expected the answer to " << id << ", got " << reply.idText;
      break;
    }
    EXPECT_EQ(reply.firstText, "big");
  }
  writer.join();
  const int64_t peak = bridge->peakResidentBytes();
  // What may wait toward the editor and one message past it, with room for
  // the read buffer, the framer's line and what the allocator keeps between
  // lines of different sizes: about 1.3 MiB with glibc, 6 to 7 MiB in Wine's
  // heap, which varies with the run. Without the bound it was the whole
  // 200 MiB.
  const int64_t slack = (kOnWindows ? 12 : 3) * int64_t{1048576};
  const int64_t bound = 4 * 1048576 + callBytes + slack;
  if (!kSanitized && baseline > 0 && peak > 0) {
    EXPECT_LT(peak - baseline, bound) << baseline << " -> " << peak;
  }
  RecordProperty("peak_growth_bytes", std::to_string(peak - baseline));
  EXPECT_EQ(stderrCount(*bridge, "starting VEMO", 1), 1u);
  EXPECT_EQ(sb.editorArgvLines().size(), 1u);
  bridge->closeStdin();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
}

TEST(Loop, TheEndOfInputEndsTheBridgeWhileALargeCallWaitsForAnEditorThatStoppedReading) {
  Sandbox sb;
  auto bridge = startWithStalledEditor(sb);
  ASSERT_TRUE(bridge);
  // More than may wait toward the editor: standard input is held back.
  ASSERT_TRUE(bridge->writeLine(paddedEchoCall("2", 6 * 1048576)));
  const auto closed = std::chrono::steady_clock::now();
  bridge->closeStdin();
  // The figure that matters is reported; the wait only catches a bridge
  // that waits for the editor, which never reads again.
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
  RecordProperty("exit_after_close_ms", std::to_string(took.count()));
}

// The end of input means no more input, not "drop what was read": with the
// input held back behind an editor that stopped reading, and more of it left
// in the pipe than the bridge reads ahead (on Windows, its reader thread then
// has to ask the pipe whether the writer is gone), every listing and ping
// sent before the end is answered, and the calls the editor never took fail
// with the usual error once it is given up.
TEST(Loop, EveryRequestSentBeforeTheEndOfInputIsAnsweredBehindAStalledEditor) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({}, {{"VEMO_EDITOR_HANG_ON", "hang"}},
                               [](ProcessOptions& options) { options.largeStdinPipe = true; });
  ASSERT_TRUE(bridge);
  const std::string hang = toolCall("1", "hang");
  ASSERT_TRUE(bridge->writeLine(hang));
  ASSERT_TRUE(sb.waitForEditorReceived(hang)) << bridge->stderrText();
  // More than may wait toward the editor: what follows is held back, about
  // 230 KB of it, well past what the bridge reads ahead.
  std::string input = paddedEchoCall("2", 6 * 1048576) + "\n";
  constexpr int listings = 1000;
  constexpr int pings = 4000;
  for (int id = 3; id < 3 + listings + pings; ++id) {
    input += (id < 3 + listings ? request(std::to_string(id), "tools/list") : pingRequest(std::to_string(id))) + "\n";
  }
  ASSERT_TRUE(bridge->writeRaw(input));
  bridge->closeStdin();
  std::map<std::string, int> answered;
  std::map<std::string, bool> failed;
  for (int line = 0; line < listings + pings + 2; ++line) {
    const Reply reply = nextReply(*bridge);
    ASSERT_FALSE(reply.idText.empty()) << line;
    ++answered[reply.idText];
    failed[reply.idText] = !reply.isResult;
  }
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
  EXPECT_EQ(answered.size(), std::size_t{listings + pings + 2});
  for (int id = 3; id < 3 + listings + pings; ++id) EXPECT_FALSE(failed[std::to_string(id)]) << id;
  EXPECT_TRUE(failed["1"]);
  EXPECT_TRUE(failed["2"]);
}

TEST(Loop, AReplyThatCannotBeWrittenEndsTheBridgeBeforeALaterLineReachesTheEditor) {
  if (kOnWindows) GTEST_SKIP() << "the harness closes the reading end of standard output on POSIX only";
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({}, {}, [](ProcessOptions& options) { options.stdoutReaderClosed = true; });
  ASSERT_TRUE(bridge);
  // One write: the initialize reply is owed before the call may start an editor.
  ASSERT_TRUE(bridge->writeRaw(initializeRequest("1") + "\n" + toolCall("2", "echo", R"({"text":"x"})") + "\n"));
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
  EXPECT_EQ(bridge->stderrAtEnd().find("starting VEMO"), std::string::npos) << bridge->stderrText();
  EXPECT_TRUE(sb.editorArgvLines().empty());
}

}  // namespace
}  // namespace vemo::e2e
