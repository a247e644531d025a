// The bridge host's loop over a scripted assistant, editor and clock, run on
// the test's own thread: each test writes what the peers do and when, runs
// the loop to its end, and compares the bytes each peer got and the
// diagnostics. The real pipe client answers the attempts of the tests that
// are about its refusals.

#include "host/bridge_host.h"

#include "host/fake_editor.h"
#include "host/scripted_io.h"
#include "platform/pipe_client_testing.h"
#include "support/stream_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace vemo {
namespace {

using namespace std::chrono_literals;

const std::string kHello = R"({"vemo_bridge":1,"args":[]})";
const std::string kEndpoint = "scripted-endpoint";

std::string toolCall(int id, const std::string& pad = "") {
  if (pad.empty())
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"draw"}}}})", id);
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"draw","arguments":{{"pad":"{}"}}}}}})", id,
      pad);
}
std::string ping(int id) { return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})", id); }
std::string result(int id) { return fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{{}}}})", id); }
std::string lostReply(int id) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"error":{{"code":-32603,"message":"VEMO was closed before finishing )"
                     R"(the request. Calling a VEMO tool again restarts it."}}}})",
                     id);
}

std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A manifest whose tool list is large, so that a few hundred listings fill
// what may wait toward the assistant.
MCPManifest manifestWithLargeListing() {
  MCPManifest m;
  m.version = "4.6";
  m.server.name = "vemo";
  MCPManifestProfile profile;
  profile.name = "core";
  profile.tools.push_back({"vemo_help", "", std::string(8192, 'd'), R"({"type":"object"})", "", {}, {}, {}, {}});
  m.profiles.push_back(std::move(profile));
  return m;
}

class BridgeHostTest : public ::testing::Test {
 protected:
  void TearDown() override { setPipeOwnerCheckForTesting(nullptr); }

  // A host over a scripted editor, or, with `realOpener`, over the system's
  // pipe client for its attempts.
  void make(bool autoStart, std::optional<MCPManifest> manifest = std::nullopt, std::string endpoint = kEndpoint,
            bool realOpener = false) {
    auto io = std::make_unique<ScriptedLoopIo>(realOpener ? makeSystemLoopIo() : nullptr);
    io_ = io.get();
    host_ = std::make_unique<MCPBridgeHost>(kHello, std::move(manifest), std::move(endpoint), autoStart, std::move(io));
    host_->setConnectTimingForTesting(20s, 200ms);
  }
  void send(const std::string& line) { io_->sendClient(line + "\n"); }
  // Runs the loop to its end; its status, or -1 when it would wait for ever.
  int run() {
    try {
      return host_->run();
    } catch (const LoopStuck& stuck) {
      ADD_FAILURE() << stuck.what() << "\nclient got: " << io_->clientOutput().substr(0, 2000);
      return -1;
    }
  }

  testing::StderrCapture err_;
  std::unique_ptr<MCPBridgeHost> host_;
  ScriptedLoopIo* io_ = nullptr;
};

// --- The connection procedure ---

TEST_F(BridgeHostTest, WithoutEditorAndAutoStartTheRequestFailsAtOnce) {
  const std::string endpoint = missingEndpoint();
  make(false, std::nullopt, endpoint, /*realOpener=*/true);
  send(toolCall(7));
  io_->endClient();
  EXPECT_EQ(run(), 0);
  const std::string output = io_->clientOutput();
  EXPECT_NE(output.find(R"("id":7)"), std::string::npos) << output;
  EXPECT_NE(output.find("Cannot reach VEMO: VEMO is not listening on "), std::string::npos) << output;
  EXPECT_NE(output.find(" (error 2). Ask the user to start Vemora."), std::string::npos) << output;
  EXPECT_EQ(io_->elapsed(), 0ms);
  EXPECT_EQ(err_.text(), fmt::format("vemo-mcp: cannot connect: VEMO is not listening on {} (error 2)\n", endpoint));
}

TEST_F(BridgeHostTest, RefusesAnEndpointOfAnotherUser) {
  FakeEditor editor;
  setPipeOwnerCheckForTesting([] { return false; });
  make(false, std::nullopt, editor.endpoint(), /*realOpener=*/true);
  send(toolCall(7));
  io_->endClient();
  EXPECT_EQ(run(), 0);
  EXPECT_NE(io_->clientOutput().find("Cannot reach VEMO: The endpoint "), std::string::npos) << io_->clientOutput();
  EXPECT_EQ(err_.text(),
            fmt::format("vemo-mcp: cannot connect: The endpoint {} belongs to another user\n", editor.endpoint()));
}

// An endpoint name that is not UTF-8 is a failed attempt with its own reason,
// with the editor's start on or off: no start could cure it, so the request
// fails at once and no editor is started.
TEST_F(BridgeHostTest, ANameThatIsNotUtf8FailsAtOnceWithItsOwnReasonAndStartsNoEditor) {
  for (const bool autoStart : {false, true}) {
    SCOPED_TRACE(autoStart);
    testing::StderrCapture err;
    make(autoStart, std::nullopt, "\\\\.\\pipe\\vemo-\xE9", /*realOpener=*/true);
    send(toolCall(7));
    io_->endClient();
    EXPECT_EQ(run(), 0);
    EXPECT_NE(io_->clientOutput().find("Cannot reach VEMO: The endpoint name is not valid UTF-8. Ask the user"),
              std::string::npos)
        << io_->clientOutput();
    EXPECT_EQ(io_->launches(), 0);
    EXPECT_EQ(err.text(), "vemo-mcp: cannot connect: The endpoint name is not valid UTF-8\n");
  }
}

TEST_F(BridgeHostTest, StartsTheEditorAndKeepsTryingUntilTheDeadline) {
  make(true);
  send(toolCall(7));
  // The end of input comes after the deadline: until then the attempt runs.
  io_->after(25s, [&] { io_->endClient(); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(io_->launches(), 1);
  EXPECT_GE(io_->elapsed(), 20s);
  EXPECT_NE(io_->clientOutput().find(R"("id":7,"error":{"code":-32603,"message":"Cannot reach VEMO: the scripted )"),
            std::string::npos)
      << io_->clientOutput();
  const std::string reason = "the scripted editor is not listening";
  EXPECT_EQ(err_.text(), fmt::format("vemo-mcp: starting VEMO ({})\nvemo-mcp: cannot connect: {}\n", reason, reason));
}

TEST_F(BridgeHostTest, AnEditorThatListensLateIsConnectedAndGetsTheCall) {
  make(true);
  send(toolCall(7));
  io_->after(3s, [&] { io_->setOpenResult(PipeOpenResult::Connected); });
  io_->then([&] { io_->sendEditor(result(7) + "\n"); });
  io_->then([&] { io_->endClient(); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(io_->editorReceived(), kHello + "\n" + toolCall(7) + "\n");
  EXPECT_EQ(io_->clientOutput(), result(7) + "\n");
  EXPECT_GE(io_->elapsed(), 3s);
  EXPECT_LT(io_->elapsed(), 3200ms);
}

// An editor this bridge started that still runs without listening is not
// started again: a later call waits for it with a deadline of its own.
TEST_F(BridgeHostTest, AnEditorStartedEarlierThatStillRunsIsWaitedForWithAFreshDeadline) {
  make(true);
  send(toolCall(7));
  io_->after(21s, [&] { send(toolCall(8)); });
  io_->after(15s, [&] { io_->setOpenResult(PipeOpenResult::Connected); });
  io_->then([&] { io_->sendEditor(result(8) + "\n"); });
  io_->then([&] { io_->endClient(); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(io_->launches(), 1);
  EXPECT_EQ(io_->editorReceived(), kHello + "\n" + toolCall(8) + "\n");
  const std::string output = io_->clientOutput();
  EXPECT_EQ(output.find(R"({"jsonrpc":"2.0","id":7,"error":{"code":-32603,"message":"Cannot reach VEMO: )"), 0u)
      << output;
  EXPECT_NE(output.find("\n" + result(8) + "\n"), std::string::npos) << output;
}

// An editor this bridge started that exits without listening ends the wait
// at once; the next call starts it again.
TEST_F(BridgeHostTest, AStartedEditorThatExitsEndsTheWaitAtOnce) {
  make(true);
  send(toolCall(7));
  io_->after(2s, [&] { io_->exitLaunchedEditor(); });
  std::string output;
  io_->after(1s, [&] {
    output = io_->clientOutput();
    send(toolCall(8));
  });
  io_->then([&] { io_->endClient(); });
  EXPECT_EQ(run(), 0);
  EXPECT_NE(output.find(R"("id":7,"error":{"code":-32603,"message":"Cannot reach VEMO: VEMO exited before it was )"
                        R"(listening. Ask the user to start Vemora."}})"),
            std::string::npos)
      << output;
  EXPECT_EQ(io_->launches(), 2);
  EXPECT_EQ(err_.text().find("vemo-mcp: starting VEMO (the scripted editor is not listening)\n"
                             "vemo-mcp: cannot connect: VEMO exited before it was listening\n"
                             "vemo-mcp: starting VEMO ("),
            0u)
      << err_.text();
}

// A connection the editor ends before it sent a byte (a call right after a
// crash can meet the dying editor's listening socket) is a failed attempt:
// the procedure goes on, once, and the next connection gets the same bytes.
// A second such end, or one after the editor spoke, loses the editor.
TEST_F(BridgeHostTest, AConnectionEndedBeforeTheEditorSpokeIsMadeAgainOnce) {
  for (const int resets : {1, 2}) {
    SCOPED_TRACE(resets);
    testing::StderrCapture err;
    make(false);
    io_->setOpenResult(PipeOpenResult::Connected);
    send(toolCall(7));
    for (int reset = 0; reset < resets; ++reset) io_->after(1s, [&] { io_->hangUpEditor(); });
    io_->after(1s, [&] { io_->sendEditor(result(7) + "\n"); });
    io_->after(1s, [&] { io_->endClient(); });
    EXPECT_EQ(run(), 0);
    const std::string sent = kHello + "\n" + toolCall(7) + "\n";
    EXPECT_EQ(io_->editorReceived(), sent + sent);
    EXPECT_EQ(io_->clientOutput(), (resets == 1 ? result(7) : lostReply(7)) + "\n");
    const std::string connected = fmt::format("vemo-mcp: connected to {}\n", kEndpoint);
    EXPECT_EQ(err.text(), connected +
                              "vemo-mcp: VEMO ended the connection before sending anything; connecting again\n" +
                              connected + (resets == 1 ? "" : "vemo-mcp: VEMO closed the connection\n"));
  }
}

TEST_F(BridgeHostTest, AnEditorThatCannotBeStartedIsReportedWithoutWaiting) {
  make(true);
  io_->setLaunchError("VEMO was found nowhere");
  send(toolCall(7));
  io_->endClient();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(io_->elapsed(), 0ms);
  EXPECT_NE(io_->clientOutput().find("Cannot reach VEMO: VEMO was found nowhere. Ask the user to start Vemora."),
            std::string::npos)
      << io_->clientOutput();
  EXPECT_EQ(err_.text(),
            "vemo-mcp: starting VEMO (the scripted editor is not listening)\n"
            "vemo-mcp: cannot connect: VEMO was found nowhere\n");
}

TEST_F(BridgeHostTest, DroppingWithoutAConnectionStillMovesToANewGeneration) {
  make(false);
  host_->dropConnection();
  EXPECT_EQ(host_->connectionGeneration(), 1u);
  EXPECT_EQ(err_.text(), "");
}

// --- Relaying ---

TEST_F(BridgeHostTest, RelaysBothWaysAndAnswersOpenRequestsWhenTheEditorLeaves) {
  make(false);
  io_->setOpenResult(PipeOpenResult::Connected);
  io_->setReadLimit(10);  // an answer cut across reads arrives whole and unchanged
  send(toolCall(7));
  const std::string answer = R"({"jsonrpc":"2.0","id":7,"result":{"content":[]}})";
  io_->then([&] { io_->sendEditor(answer + "\r\n"); });
  io_->then([&] { send(toolCall(8)); });
  io_->then([&] { io_->hangUpEditor(); });
  io_->then([&] { io_->endClient(); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(io_->editorReceived(), kHello + "\n" + toolCall(7) + "\n" + toolCall(8) + "\n");
  EXPECT_EQ(io_->clientOutput(), answer + "\n" + lostReply(8) + "\n");
  EXPECT_EQ(err_.text(), fmt::format("vemo-mcp: connected to {}\nvemo-mcp: VEMO closed the connection\n", kEndpoint));
}

TEST_F(BridgeHostTest, WhatTheEditorWroteBeforeHangingUpIsRelayedAndTheEndReportedOnce) {
  make(false);
  io_->setOpenResult(PipeOpenResult::Connected);
  send(toolCall(7));
  const std::string notice = R"({"jsonrpc":"2.0","method":"notifications/message"})";
  io_->then([&] {
    io_->sendEditor(result(7) + "\n" + notice + "\n");
    io_->hangUpEditor();
  });
  io_->then([&] { io_->endClient(); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(io_->clientOutput(), result(7) + "\n" + notice + "\n");
  EXPECT_EQ(err_.text(), fmt::format("vemo-mcp: connected to {}\nvemo-mcp: VEMO closed the connection\n", kEndpoint));
}

TEST_F(BridgeHostTest, AnOverlongEditorLineIsDroppedAndTheNextOneRelayed) {
  make(false);
  io_->setOpenResult(PipeOpenResult::Connected);
  send(toolCall(7));
  const std::string notice = R"({"jsonrpc":"2.0","method":"notifications/message"})";
  io_->then([&] { io_->sendEditor(std::string(maxMessageBytes + 1, 'x') + "\n" + notice + "\n"); });
  io_->then([&] { io_->hangUpEditor(); });
  io_->then([&] { io_->endClient(); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(io_->clientOutput(), notice + "\n" + lostReply(7) + "\n");
  EXPECT_EQ(err_.text(), fmt::format("vemo-mcp: connected to {}\nvemo-mcp: dropped a message from VEMO longer than "
                                     "67108864 bytes\nvemo-mcp: VEMO closed the connection\n",
                                     kEndpoint));
}

// The replies a line is owed leave before anything of a later line reaches
// the editor: a standard output that is gone ends the bridge before a call
// is forwarded or an editor started.
TEST_F(BridgeHostTest, RepliesOwedToTheAssistantLeaveBeforeTheNextLineReachesTheEditor) {
  make(false);
  io_->setOpenResult(PipeOpenResult::Connected);
  // An unparsable line is answered by the bridge itself; the call after it
  // in the same read needs the editor.
  io_->sendClient("{\n" + toolCall(7) + "\n");
  io_->then([&] { io_->sendEditor(result(7) + "\n"); });
  io_->then([&] { io_->endClient(); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(io_->effects(), (std::vector<std::string>{"client", "open", "editor", "client"}));
}

TEST_F(BridgeHostTest, AFailedWriteToStandardOutputEndsTheLoopAtOnceWithStatusZero) {
  make(true);
  io_->setOpenResult(PipeOpenResult::Connected);
  io_->closeClientOutput();
  // The bridge's own reply to an unparsable line is owed before the call
  // after it may reach an editor.
  io_->sendClient("{\n" + toolCall(2) + "\n");
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(io_->effects().empty());
  EXPECT_EQ(io_->launches(), 0);
}

// A line that starts the connection is routed in full before the next line
// is: the unparsable line after it in the same read meets the editor that
// is there by then and goes to it, as it would had it come later, instead
// of being answered by the bridge as while no editor is connected.
TEST_F(BridgeHostTest, TheLineAfterOneThatConnectsMeetsTheConnection) {
  make(false);
  io_->setOpenResult(PipeOpenResult::Connected);
  io_->sendClient(toolCall(7) + "\n{\n");
  io_->then([&] { io_->sendEditor(result(7) + "\n"); });
  io_->then([&] { io_->endClient(); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(io_->editorReceived(), kHello + "\n" + toolCall(7) + "\n{\n");
  EXPECT_EQ(io_->clientOutput(), result(7) + "\n");
}

// --- Back-pressure and the end of input ---

// Calls read while the editor starts wait in the core; with what waits in
// the host they may not pass the bound toward the editor, so the rest stays
// unread until the editor is there, and then all of it goes, in order.
TEST_F(BridgeHostTest, CallsForAStartingEditorAreReadOnlyUpToTheBound) {
  make(true);
  constexpr std::size_t callBytes = 262144;
  constexpr int calls = 24;  // 6 MiB
  std::string all;
  for (int id = 1; id <= calls; ++id) all += toolCall(id, std::string(callBytes - 100, 'p')) + "\n";
  io_->sendClient(all);
  std::size_t unread = 0;
  io_->after(1s, [&] {
    unread = io_->clientUnread();
    io_->setOpenResult(PipeOpenResult::Connected);
  });
  io_->after(1s, [&] {
    std::string answers;
    for (int id = 1; id <= calls; ++id) answers += result(id) + "\n";
    io_->sendEditor(answers);
  });
  io_->then([&] { io_->endClient(); });
  EXPECT_EQ(run(), 0);
  EXPECT_GT(unread, 0u);
  EXPECT_LE(all.size() - unread, outputHighWater + callBytes + readChunkBytes);
  EXPECT_EQ(io_->editorReceived(), kHello + "\n" + all);
  EXPECT_EQ(lines(io_->clientOutput()), std::size_t{calls});
}

// The end of input means no more input, not "drop what was read": a flood of
// local requests with the end right behind it, read slowly by the assistant
// in reads cut anywhere, is answered in full.
TEST_F(BridgeHostTest, EveryLineSentBeforeTheEndOfInputIsAnsweredThoughTheAssistantReadsSlowly) {
  make(false, manifestWithLargeListing());
  io_->setReadLimit(777);
  constexpr int requests = 1000;
  std::string all;
  for (int id = 1; id <= requests; ++id)
    all += fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/list"}})", id) + "\n";
  io_->sendClient(all + R"({"jsonrpc":"2.0","id":"partial","method":"ping"})");  // a last line without its end
  io_->endClient();
  io_->setClientRoom(0);
  std::function<void()> readSome = [&] {
    io_->setClientRoom(65536);
    io_->after(1ms, readSome);
  };
  io_->then(readSome);
  EXPECT_EQ(run(), 0);
  const std::string& output = io_->clientOutput();
  ASSERT_EQ(lines(output), std::size_t{requests});
  std::size_t at = 0;
  for (int id = 1; id <= requests; ++id) {
    const std::size_t found = output.find(fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{{"tools":)", id), at);
    ASSERT_EQ(found, at) << id;
    at = output.find('\n', at) + 1;
  }
  EXPECT_EQ(err_.text(), "");
}

// Behind an editor that takes nothing, input is held back; at its end the
// ping sent behind the call is still answered at once, and an editor that
// has not moved for a while is given up: what it was owed fails with the
// usual error.
TEST_F(BridgeHostTest, APingBehindAStalledEditorIsAnsweredAtTheEndOfInputAndTheEditorIsThenGivenUp) {
  make(false, manifestWithLargeListing());
  io_->setOpenResult(PipeOpenResult::Connected);
  io_->setEditorRoom(0);
  send(toolCall(1, std::string(5 * 1048576, 'p')));
  send(ping(2));
  std::string outputBeforeTheEnd = "?";
  io_->after(10s, [&] {
    outputBeforeTheEnd = io_->clientOutput();
    io_->endClient();
  });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(outputBeforeTheEnd, "");
  EXPECT_EQ(io_->clientOutput(), R"({"jsonrpc":"2.0","id":2,"result":{}})"
                                 "\n" +
                                     lostReply(1) + "\n");
  EXPECT_EQ(io_->elapsed(), 10s);
  EXPECT_EQ(err_.text(), fmt::format("vemo-mcp: connected to {}\n"
                                     "vemo-mcp: VEMO neither sent nor took a byte for 500 ms after the end of input\n",
                                     kEndpoint));
}

// After the end of input, an editor that is connected answers what it is
// owed, also for calls read after the end, and is waited for as long as it
// keeps moving; one that goes away fails them as it would have.
TEST_F(BridgeHostTest, AfterTheEndOfInputAConnectedEditorStillAnswersWhatItIsOwed) {
  for (const bool editorLeaves : {false, true}) {
    SCOPED_TRACE(editorLeaves);
    testing::StderrCapture err;
    make(false);
    io_->setOpenResult(PipeOpenResult::Connected);
    send(toolCall(1));
    io_->then([&] {
      send(toolCall(2));
      io_->endClient();
    });
    io_->after(400ms, [&] { io_->sendEditor(result(1) + "\n"); });
    io_->after(400ms, [&] {
      if (editorLeaves) {
        io_->hangUpEditor();
      } else {
        io_->sendEditor(result(2) + "\n");
      }
    });
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(io_->editorReceived(), kHello + "\n" + toolCall(1) + "\n" + toolCall(2) + "\n");
    EXPECT_EQ(io_->clientOutput(), result(1) + "\n" + (editorLeaves ? lostReply(2) : result(2)) + "\n");
  }
}

// An editor still starting at the end of input receives nothing: the calls
// waiting for it, and any read after the end, fail at once.
TEST_F(BridgeHostTest, AtTheEndOfInputCallsWaitingForAStartingEditorFailAndItIsNeverConnected) {
  make(true);
  send(toolCall(1));
  io_->after(1s, [&] {
    send(toolCall(2));
    io_->endClient();
  });
  io_->after(1s, [&] { io_->setOpenResult(PipeOpenResult::Connected); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(io_->editorReceived(), "");
  EXPECT_EQ(io_->launches(), 1);
  const std::string failed = R"(,"error":{"code":-32603,"message":"Cannot reach VEMO: the input ended before VEMO )"
                             R"(was connected. Ask the user to start Vemora."}})";
  EXPECT_EQ(io_->clientOutput(),
            R"({"jsonrpc":"2.0","id":1)" + failed + "\n" + R"({"jsonrpc":"2.0","id":2)" + failed + "\n");
  EXPECT_EQ(err_.text(),
            "vemo-mcp: starting VEMO (the scripted editor is not listening)\n"
            "vemo-mcp: cannot connect: the input ended before VEMO was connected\n");
}

// Storage kept from a large message for the next one is let go once the
// session has been idle a while, and not before.
TEST_F(BridgeHostTest, StorageKeptFromALargeMessageIsLetGoWhenIdle) {
  for (const std::chrono::milliseconds delay : {50ms, 60000ms}) {
    SCOPED_TRACE(delay.count());
    make(false);
    host_->setIdleReleaseForTesting(delay);
    io_->setOpenResult(PipeOpenResult::Connected);
    send(toolCall(1, std::string(2 * 1048576, 'p')));
    io_->after(300ms, [&] { io_->sendEditor(result(1) + "\n"); });
    io_->then([&] { io_->endClient(); });
    EXPECT_EQ(run(), 0);
    if (delay < 300ms) {
      EXPECT_EQ(host_->spareBytes(), 0u);
      EXPECT_EQ(io_->releases(), 1);
    } else {
      EXPECT_GT(host_->spareBytes(), 2u * 1048576);
      EXPECT_EQ(io_->releases(), 0);
    }
  }
}

}  // namespace
}  // namespace vemo
