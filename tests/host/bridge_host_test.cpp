// The bridge host inside one process: the real event loop over a scripted
// assistant, and either a scripted editor or the real channels to a fake
// editor serving the endpoint, with standard error captured.

#include "host/bridge_host.h"

#include "host/fake_editor.h"
#include "host/scripted_io.h"
#include "platform/launcher.h"
#include "platform/launcher_testing.h"
#include "platform/pipe_client_testing.h"
#include "support/files.h"
#include "support/platform.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "support/stream_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace vemo {
namespace {

using namespace std::chrono_literals;

const std::string toolCall7 = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"draw"}})";

class BridgeHostTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (loop_.joinable()) stop();
    setPipeOwnerCheckForTesting(nullptr);
    setEditorExecutableForTesting(std::nullopt);
  }

  // The editor side is the real endpoint's unless `scriptedEditor`.
  void start(std::string endpoint, bool autoStart, bool scriptedEditor = false) {
    auto io = std::make_unique<ScriptedLoopIo>(scriptedEditor ? nullptr : makeSystemLoopIo());
    io_ = io.get();
    host_ = std::make_unique<MCPBridgeHost>(R"({"vemo_bridge":1,"args":[]})", std::nullopt, std::move(endpoint),
                                            autoStart, std::move(io));
    host_->setConnectTimingForTesting(400ms, 50ms);
    if (idleRelease_) host_->setIdleReleaseForTesting(*idleRelease_);
    ended_ = std::promise<int>();
    loop_ = std::thread([this, host = host_.get()] { ended_.set_value(host->run()); });
  }
  void send(const std::string& line) { io_->sendClient(line + "\n"); }
  // Ends the assistant's input; true when the loop then ended with status 0.
  bool stop() {
    io_->endClient();
    const bool ended = ended_.get_future().wait_for(15s) == std::future_status::ready;
    if (!ended) return false;  // the thread is left to the process's end
    loop_.join();
    return true;
  }
  std::string waitForOutput(std::size_t count) { return io_->waitForClientLines(count); }

  testing::StderrCapture err_;
  std::unique_ptr<MCPBridgeHost> host_;
  ScriptedLoopIo* io_ = nullptr;
  std::promise<int> ended_;
  std::thread loop_;
  std::optional<std::chrono::milliseconds> idleRelease_;
};

TEST_F(BridgeHostTest, WithoutEditorAndAutoStartTheRequestFailsAtOnce) {
  const std::string endpoint = missingEndpoint();
  start(endpoint, false);
  send(toolCall7);
  const std::string output = waitForOutput(1);
  stop();
  EXPECT_NE(output.find(R"("id":7)"), std::string::npos) << output;
  EXPECT_NE(output.find("Cannot reach VEMO: VEMO is not listening on "), std::string::npos) << output;
  EXPECT_NE(output.find(" (error 2). Ask the user to start Vemora."), std::string::npos) << output;
  EXPECT_EQ(err_.text(), fmt::format("vemo-mcp: cannot connect: VEMO is not listening on {} (error 2)\n", endpoint));
}

TEST_F(BridgeHostTest, RelaysBothWaysAndAnswersOpenRequestsWhenTheEditorLeaves) {
  FakeEditor editor;
  start(editor.endpoint(), false);
  send(toolCall7);
  ASSERT_TRUE(editor.accept());
  EXPECT_EQ(editor.readLine(), R"({"vemo_bridge":1,"args":[]})");
  EXPECT_EQ(editor.readLine(), toolCall7);

  // An answer split across writes arrives whole and unchanged.
  const std::string answer = R"({"jsonrpc":"2.0","id":7,"result":{"content":[]}})";
  editor.write(answer.substr(0, 10));
  std::this_thread::sleep_for(20ms);
  editor.write(answer.substr(10) + "\r\n");
  EXPECT_EQ(waitForOutput(1), answer + "\n");

  send(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"draw"}})");
  EXPECT_EQ(editor.readLine(), R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"draw"}})");
  editor.hangUp();
  const std::string output = waitForOutput(2);
  stop();
  EXPECT_NE(output.find(R"("id":8)"), std::string::npos) << output;
  EXPECT_NE(output.find("VEMO was closed before finishing the request."), std::string::npos) << output;
  EXPECT_EQ(err_.text(),
            fmt::format("vemo-mcp: connected to {}\nvemo-mcp: VEMO closed the connection\n", editor.endpoint()));
}

TEST_F(BridgeHostTest, RefusesAnEndpointOfAnotherUser) {
  FakeEditor editor;
  setPipeOwnerCheckForTesting([] { return false; });
  start(editor.endpoint(), false);
  send(toolCall7);
  const std::string output = waitForOutput(1);
  stop();
  EXPECT_NE(output.find(fmt::format("Cannot reach VEMO: The endpoint ")), std::string::npos) << output;
  EXPECT_EQ(err_.text(),
            fmt::format("vemo-mcp: cannot connect: The endpoint {} belongs to another user\n", editor.endpoint()));
}

// An endpoint name that is not UTF-8 is a failed attempt with its own reason,
// with the editor's start on or off: no start could cure it, so the request
// fails at once and no editor is started.
class NotUtf8EndpointTest : public BridgeHostTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NotUtf8EndpointTest, FailsAtOnceWithItsOwnReasonAndStartsNoEditor) {
  setEditorExecutableForTesting(testing::testChildPath());
  start("\\\\.\\pipe\\vemo-\xE9", /*autoStart=*/GetParam());
  send(toolCall7);
  const std::string output = waitForOutput(1);
  stop();
  EXPECT_NE(output.find("Cannot reach VEMO: The endpoint name is not valid UTF-8. Ask the user"), std::string::npos)
      << output;
  EXPECT_EQ(err_.text(), "vemo-mcp: cannot connect: The endpoint name is not valid UTF-8\n");
}

INSTANTIATE_TEST_SUITE_P(EditorStart, NotUtf8EndpointTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "On" : "Off");
                         });

TEST_F(BridgeHostTest, StartsTheEditorAndKeepsTryingUntilTheDeadline) {
  const std::string endpoint = missingEndpoint();
  setEditorExecutableForTesting(testing::testChildPath());  // starts, never listens
  start(endpoint, true);
  const auto begin = std::chrono::steady_clock::now();
  send(toolCall7);
  waitForOutput(1);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 400ms);
  stop();
  const std::string reason = fmt::format("VEMO is not listening on {} (error 2)", endpoint);
  EXPECT_EQ(err_.text(), fmt::format("vemo-mcp: starting VEMO ({})\nvemo-mcp: cannot connect: {}\n", reason, reason));
}

TEST_F(BridgeHostTest, AnEditorStartedEarlierThatStillRunsIsNotStartedAgain) {
  const std::string endpoint = missingEndpoint();
  setEditorExecutableForTesting(testing::testChildPath());
  // The stand-in editor runs on well past the deadline, never listening.
  testing::ScopedEnv linger("VEMO_TEST_CHILD_LINGER_MS", "3000");
  start(endpoint, true);
  send(toolCall7);
  waitForOutput(1);
  send(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"draw"}})");
  const std::string output = waitForOutput(2);
  stop();
  const std::string reason = fmt::format("VEMO is not listening on {} (error 2)", endpoint);
  // The same reason (the endpoint in it is JSON-escaped in the reply).
  EXPECT_NE(output.find(R"("id":8,"error":{"code":-32603,"message":"Cannot reach VEMO: VEMO is not listening on )"),
            std::string::npos)
      << output;
  EXPECT_EQ(err_.text(), fmt::format("vemo-mcp: starting VEMO ({})\nvemo-mcp: cannot connect: {}\n"
                                     "vemo-mcp: cannot connect: {}\n",
                                     reason, reason, reason));
}

TEST_F(BridgeHostTest, AnEditorThatCannotBeFoundIsReportedWithoutWaiting) {
  const std::string endpoint = missingEndpoint();
  setEditorExecutableForTesting(std::filesystem::path());
  start(endpoint, true);
  send(toolCall7);
  const std::string output = waitForOutput(1);
  stop();
  const std::string missing = testing::kEditorNotFound;
  EXPECT_NE(output.find("Cannot reach VEMO: " + missing + ". Ask the user to start Vemora."), std::string::npos)
      << output;
  EXPECT_EQ(err_.text(), fmt::format("vemo-mcp: starting VEMO (VEMO is not listening on {} (error 2))\n"
                                     "vemo-mcp: cannot connect: {}\n",
                                     endpoint, missing));
}

TEST_F(BridgeHostTest, DroppingWithoutAConnectionStillMovesToANewGeneration) {
  host_ =
      std::make_unique<MCPBridgeHost>("{}", std::nullopt, missingEndpoint(), false, std::make_unique<ScriptedLoopIo>());
  host_->dropConnection();
  EXPECT_EQ(host_->connectionGeneration(), 1u);
  EXPECT_EQ(err_.text(), "");
}

TEST_F(BridgeHostTest, WhatTheEditorWroteBeforeHangingUpIsRelayedAndTheEndReportedOnce) {
  FakeEditor editor;
  start(editor.endpoint(), false);
  send(toolCall7);
  ASSERT_TRUE(editor.accept());
  EXPECT_EQ(editor.readLine(), R"({"vemo_bridge":1,"args":[]})");
  EXPECT_EQ(editor.readLine(), toolCall7);
  const std::string answer = R"({"jsonrpc":"2.0","id":7,"result":{}})";
  editor.write(answer + "\n" + R"({"jsonrpc":"2.0","method":"notifications/message"})" + "\n");
  editor.hangUp();
  const std::string output = waitForOutput(2);
  stop();
  EXPECT_EQ(output, answer + "\n" + R"({"jsonrpc":"2.0","method":"notifications/message"})" + "\n");
  EXPECT_EQ(err_.text(),
            fmt::format("vemo-mcp: connected to {}\nvemo-mcp: VEMO closed the connection\n", editor.endpoint()));
}

TEST_F(BridgeHostTest, AnOverlongEditorLineIsDroppedAndTheNextOneRelayed) {
  const std::string endpoint = missingEndpoint();
  start(endpoint, false, /*scriptedEditor=*/true);
  io_->setEditorListening(true);
  send(toolCall7);
  ASSERT_TRUE(io_->waitForEditorLines(2));
  io_->sendEditor(std::string(maxMessageBytes + 1, 'x'));
  io_->sendEditor("\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n");
  EXPECT_EQ(waitForOutput(1), "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n");
  ASSERT_TRUE(stop());
  EXPECT_EQ(err_.text(), "vemo-mcp: connected to " + endpoint +
                             "\nvemo-mcp: dropped a message from VEMO longer than 67108864 bytes\n");
}

// The replies a line is owed leave before anything of a later line reaches
// the editor: a standard output that is gone ends the bridge before a call
// is forwarded or an editor started.
TEST_F(BridgeHostTest, RepliesOwedToTheAssistantLeaveBeforeTheNextLineReachesTheEditor) {
  start(missingEndpoint(), false, /*scriptedEditor=*/true);
  io_->setEditorListening(true);
  // An unparsable line is answered by the bridge itself; the call after it
  // in the same read needs the editor.
  io_->sendClient("{\n" + toolCall7 + "\n");
  ASSERT_TRUE(io_->waitForEditorLines(2));
  ASSERT_TRUE(stop());
  EXPECT_EQ(io_->effects(), (std::vector<std::string>{"client", "open", "editor"}));
}

// A line that starts the connection is routed in full before the next line
// is: the unparsable line after it in the same read meets the editor that
// is there by then and goes to it, as it would had it come later, instead
// of being answered by the bridge as while no editor is connected.
TEST_F(BridgeHostTest, TheLineAfterOneThatConnectsMeetsTheConnection) {
  start(missingEndpoint(), false, /*scriptedEditor=*/true);
  io_->setEditorListening(true);
  io_->sendClient(toolCall7 + "\n{\n");
  ASSERT_TRUE(io_->waitForEditorLines(3));
  ASSERT_TRUE(stop());
  EXPECT_EQ(io_->editorReceived(), R"({"vemo_bridge":1,"args":[]})"
                                   "\n" +
                                       toolCall7 + "\n{\n");
  EXPECT_EQ(io_->clientOutput(), "");
}

// Calls read while the editor starts wait in the core; with what waits in
// the host they may not pass the bound toward the editor, so the rest stays
// unread until the editor is there, and then all of it goes, in order.
TEST_F(BridgeHostTest, CallsForAStartingEditorAreReadOnlyUpToTheBound) {
  setEditorExecutableForTesting(testing::testChildPath());
  start(missingEndpoint(), true, /*scriptedEditor=*/true);
  host_->setConnectTimingForTesting(30s, 20ms);
  constexpr std::size_t callBytes = 262144;
  constexpr int calls = 24;  // 6 MiB
  std::string all;
  for (int id = 1; id <= calls; ++id) {
    const std::string head = fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"x",)"
                                         R"("arguments":{{"pad":")",
                                         id);
    all += head + std::string(callBytes - head.size() - 4, 'p') + "\"}}}\n";
  }
  io_->sendClient(all);
  // Until nothing more is read.
  std::size_t unread = all.size();
  for (int still = 0; still < 10;) {
    std::this_thread::sleep_for(20ms);
    const std::size_t now = io_->clientUnread();
    still = now == unread ? still + 1 : 0;
    unread = now;
  }
  const std::size_t read = all.size() - unread;
  EXPECT_GT(unread, 0u);
  EXPECT_LE(read, outputHighWater + callBytes + readChunkBytes);
  EXPECT_EQ(io_->editorReceived(), "");

  io_->setEditorListening(true);
  ASSERT_TRUE(io_->waitForEditorLines(1 + calls)) << err_.text() << io_->editorReceived().size();
  EXPECT_EQ(io_->editorReceived(), std::string(R"({"vemo_bridge":1,"args":[]})") + "\n" + all);
  ASSERT_TRUE(stop());
}

// Held back because the editor stopped reading, standard input is still
// watched for its end, which ends the loop at once.
TEST_F(BridgeHostTest, TheEndOfInputEndsTheLoopWhileTheEditorHoldsItBack) {
  start(missingEndpoint(), false, /*scriptedEditor=*/true);
  io_->setEditorListening(true);
  io_->setEditorRoom(0);
  send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":{"pad":")" +
       std::string(6 * 1048576, 'p') + "\"}}}");
  // More than one read holds.
  send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"x","arguments":{"pad":")" +
       std::string(4 * readChunkBytes, 'p') + "\"}}}");
  while (io_->effects().empty()) std::this_thread::sleep_for(5ms);  // connected
  std::this_thread::sleep_for(50ms);
  EXPECT_GT(io_->clientUnread(), 0u);
  EXPECT_TRUE(stop());
  EXPECT_EQ(io_->clientOutput(), "");
}

// Storage kept from a large message for the next one is let go once the
// session has been idle a while, and not before.
TEST_F(BridgeHostTest, StorageKeptFromALargeMessageIsLetGoWhenIdle) {
  for (const std::chrono::milliseconds delay : {50ms, 60000ms}) {
    SCOPED_TRACE(delay.count());
    idleRelease_ = delay;
    start(missingEndpoint(), false, /*scriptedEditor=*/true);
    io_->setEditorListening(true);
    send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":{"pad":")" +
         std::string(2 * 1048576, 'p') + "\"}}}");
    ASSERT_TRUE(io_->waitForEditorLines(2));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(stop());
    if (delay < 300ms) {
      EXPECT_EQ(host_->spareBytes(), 0u);
    } else {
      EXPECT_GT(host_->spareBytes(), 2u * 1048576);
    }
  }
}

}  // namespace
}  // namespace vemo
