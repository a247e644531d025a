// The bridge's one loop with the real binaries: nothing it waits for (an
// editor coming up, an assistant that stops reading, an editor that stops
// reading) stops it answering the other side or noticing the end of input,
// and what waits toward a peer stays bounded without a byte lost.
#include <gtest/gtest.h>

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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// An editor that starts listening this long after it was started.
const std::pair<std::string, std::string> kLateEditor{"VEMO_EDITOR_START_DELAY_MS", "3000"};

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
  bridge->pauseStdout(true);
  for (int id = 1; id <= calls; ++id) {
    ASSERT_TRUE(bridge->writeLine(
        toolCall(std::to_string(id), "echo", R"({"text":"flood","reply_bytes":)" + std::to_string(replyBytes) + "}")));
  }
  // Long enough for everything that can move to have moved.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const int64_t during = bridge->residentBytes();
  // The sanitizer's quarantine keeps freed memory resident, so only a plain
  // build can show the bound: far below the 48 MiB on their way.
  if (!kSanitized && before > 0 && during > 0) {
    EXPECT_LT(during - before, 20 * 1048576) << before << " -> " << during;
  }
  bridge->pauseStdout(false);
  for (int id = 1; id <= calls; ++id) {
    auto line = bridge->readLine();
    ASSERT_TRUE(line) << id << bridge->stderrText();
    EXPECT_EQ(line->size(), replyBytes);
    Reply reply = parseReply(*line).value_or(Reply{});
    ASSERT_EQ(reply.idText, std::to_string(id));
    EXPECT_EQ(reply.firstText, "flood");
  }
  bridge->closeStdin();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
}

TEST(Loop, AnEditorThatStopsReadingStopsNeitherPingsNorTheEndOfInput) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({}, {{"VEMO_EDITOR_HANG_ON", "hang"}});
  ASSERT_TRUE(bridge);
  const std::string hang = toolCall("1", "hang");
  ASSERT_TRUE(bridge->writeLine(hang));
  ASSERT_TRUE(sb.waitForEditorReceived(hang)) << bridge->stderrText();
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

}  // namespace
}  // namespace vemo::e2e
