// The 64 MiB line limit on both sides of the real bridge: a line of exactly
// the limit passes whole, one byte more is refused (client side) or dropped
// with a diagnostic and an error for its request (editor side), and the
// session goes on.
#include <gtest/gtest.h>

#include "e2e/messages.h"
#include "e2e/sandbox.h"

namespace vemo::e2e {
namespace {

constexpr size_t kLimit = 67108864;

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    sb_.writeManifest();
    bridge_ = sb_.startBridge();
    ASSERT_TRUE(bridge_);
  }
  Reply nextReply() {
    auto line = bridge_->readLine();
    EXPECT_TRUE(line) << bridge_->stderrText();
    return line ? parseReply(*line).value_or(Reply{}) : Reply{};
  }
  Sandbox sb_;
  std::unique_ptr<ChildProcess> bridge_;
};

TEST_F(Limits, ClientLineOfTheLimitReachesTheEditorWholeAndOneByteMoreIsRefused) {
  const std::string exact = paddedEchoCall("1", kLimit);
  ASSERT_EQ(exact.size(), kLimit);
  ASSERT_TRUE(bridge_->writeLine(exact));
  Reply echo = nextReply();
  EXPECT_EQ(echo.idText, "1");
  EXPECT_EQ(echo.firstText, "big");
  auto received = sb_.editorReceived();
  ASSERT_FALSE(received.empty());
  EXPECT_TRUE(received.back() == exact) << "the editor got " << received.back().size() << " bytes";

  ASSERT_TRUE(bridge_->writeLine(paddedEchoCall("2", kLimit + 1)));
  auto refused = bridge_->readLine();
  ASSERT_TRUE(refused) << bridge_->stderrText();
  // Its id stands before the bulk: the client can match the refusal.
  EXPECT_EQ(*refused, R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Message too long"}})");
  // The session goes on, and the refused line never reached the editor.
  ASSERT_TRUE(bridge_->writeLine(toolCall("3", "echo", R"({"text":"after"})")));
  Reply after = nextReply();
  EXPECT_EQ(after.idText, "3");
  EXPECT_EQ(after.firstText, "after");
  EXPECT_EQ(sb_.editorReceived().size(), received.size() + 1);
}

TEST_F(Limits, EditorLineOfTheLimitReachesTheClientWholeAndOneByteMoreIsDropped) {
  ASSERT_TRUE(bridge_->writeLine(toolCall("1", "echo", R"({"text":"big","reply_bytes":67108864})")));
  auto whole = bridge_->readLine();
  ASSERT_TRUE(whole) << bridge_->stderrText();
  EXPECT_EQ(whole->size(), kLimit);
  EXPECT_EQ(parseReply(*whole).value_or(Reply{}).idText, "1");

  ASSERT_TRUE(bridge_->writeLine(toolCall("2", "echo", R"({"text":"big","reply_bytes":67108865})")));
  auto dropped = waitForLineContaining(bridge_->stderrQueue(), "dropped");
  ASSERT_TRUE(dropped) << bridge_->stderrText();
  EXPECT_EQ(*dropped, "vemo-mcp: dropped a message from VEMO longer than 67108864 bytes");
  // The request it answered is not left open: the bridge ends it itself.
  Reply ended = nextReply();
  EXPECT_EQ(ended.idText, "2");
  EXPECT_EQ(ended.code, -32603);
  EXPECT_EQ(ended.message, "VEMO's answer exceeded the message limit of 67108864 bytes and was dropped.");
  // The connection stays: the next call is answered by the same editor.
  ASSERT_TRUE(bridge_->writeLine(toolCall("3", "echo", R"({"text":"after"})")));
  Reply after = nextReply();
  EXPECT_EQ(after.idText, "3");
  EXPECT_EQ(after.firstText, "after");
  EXPECT_EQ(stderrCount(*bridge_, "connected to", 1), 1u);
}

// A line within the limit that holds tens of millions of tiny values (and
// an escape, so that only a full reading can judge it) is refused as too
// long once reading it would pass its memory bound; a ping sent right
// behind it is answered.
TEST_F(Limits, ClientLineOfTinyValuesIsRefusedAndThePingBehindItAnswered) {
  std::string line = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":)"
                     R"({"text":"\u0041","a":[)";
  const size_t elements = (kLimit - line.size() - 8) / 2;
  line.reserve(kLimit);
  for (size_t i = 0; i < elements; ++i) line += "0,";
  line.back() = ']';
  line += "}}}";
  ASSERT_LE(line.size(), kLimit);
  ASSERT_TRUE(bridge_->writeLine(line + "\n" + pingRequest("2")));
  auto refused = bridge_->readLine();
  ASSERT_TRUE(refused) << bridge_->stderrText();
  EXPECT_EQ(*refused, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Message too long"}})");
  Reply ping = nextReply();
  EXPECT_EQ(ping.idText, "2");
  EXPECT_TRUE(ping.isResult);
}

}  // namespace
}  // namespace vemo::e2e
