// The bridge host end to end inside one process: the real event loop, the
// real channels and a fake editor serving the endpoint, with standard output
// and standard error captured.

#include "host/bridge_host.h"

#include "host/fake_editor.h"
#include "host/host_testing.h"
#include "platform/launcher.h"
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

  void start(std::string endpoint, bool autoStart) {
    host_ =
        std::make_unique<MCPBridgeHost>(R"({"vemo_bridge":1,"args":[]})", std::nullopt, std::move(endpoint), autoStart);
    host_->setConnectTimingForTesting(400ms, 50ms);
    loop_ = std::thread([this] { host_->processEvents(); });
  }
  void send(const std::string& line) { host_->postEvent(BridgeEventKind::ClientData, line + "\n", 0); }
  void stop() {
    host_->postEvent(BridgeEventKind::ClientClosed, std::string(), 0);
    loop_.join();
  }
  // Waits until standard output holds `count` lines.
  std::string waitForOutput(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      text = out_.text();
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return text;
  }

  testing::StdoutCapture out_;
  testing::StderrCapture err_;
  std::unique_ptr<MCPBridgeHost> host_;
  std::thread loop_;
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

TEST_F(BridgeHostTest, EventsOfAnotherGenerationAreIgnored) {
  host_ = std::make_unique<MCPBridgeHost>("{}", std::nullopt, missingEndpoint(), false);
  host_->postEvent(BridgeEventKind::EditorData,
                   R"({"jsonrpc":"2.0","id":1,"result":{}})"
                   "\n",
                   5);
  host_->postEvent(BridgeEventKind::EditorClosed, std::string(), 5);
  host_->postEvent(BridgeEventKind::ClientClosed, std::string(), 0);
  EXPECT_EQ(host_->processEvents(), 0);
  EXPECT_EQ(out_.text(), "");
  EXPECT_EQ(err_.text(), "");

  // Dropping without a connection still moves to a new generation.
  host_->dropConnection();
  EXPECT_EQ(host_->connectionGeneration(), 1u);
  EXPECT_EQ(out_.text(), "");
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
  host_ = std::make_unique<MCPBridgeHost>("{}", std::nullopt, missingEndpoint(), false);
  // Generation 0 is the current one before any connection.
  host_->postEvent(BridgeEventKind::EditorData, std::string(maxMessageBytes + 1, 'x'), 0);
  host_->postEvent(BridgeEventKind::EditorData, "\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n", 0);
  host_->postEvent(BridgeEventKind::ClientClosed, std::string(), 0);
  host_->processEvents();
  EXPECT_EQ(err_.text(), "vemo-mcp: dropped a message from VEMO longer than 67108864 bytes\n");
  EXPECT_EQ(out_.text(), "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n");
}

}  // namespace
}  // namespace vemo
