// A whole session through the real bridge: what it answers from the
// manifest without the editor, what reaches the editor it starts, and how
// requests fail when the editor cannot be reached or goes away.
#include <gtest/gtest.h>

#include "e2e/endpoint_client.h"
#include "e2e/messages.h"
#include "e2e/sandbox.h"
#include "json/json.h"
#include "vemo_version.h"

namespace vemo::e2e {
namespace {

const std::string kHelloNoArgs = R"({"vemo_bridge":1,"bridge_version":")" VEMO_VERSION_TEXT R"(","args":[]})";
// initializeRequest("1") as the editor must receive it again on a new
// connection: compact, id removed and appended last as the replay id.
const std::string kReplayedInitialize =
    R"({"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"e2e","version":"1"}},"id":"vemo-bridge-replay"})";

Reply nextReply(ChildProcess& bridge) {
  auto line = bridge.readLine();
  EXPECT_TRUE(line) << "no reply; stderr:\n" << bridge.stderrText();
  if (!line) return {};
  auto reply = parseReply(*line);
  EXPECT_TRUE(reply) << *line;
  return reply.value_or(Reply{});
}

// Before concluding that something did not come, make the bridge prove it is
// alive and has handled everything sent before: the ping's answer must be the
// very next line.
void expectOnlyPingAnswer(ChildProcess& bridge, std::string_view id) {
  ASSERT_TRUE(bridge.writeLine(pingRequest(id)));
  Reply reply = nextReply(bridge);
  EXPECT_EQ(reply.idText, id);
  EXPECT_TRUE(reply.isResult);
}

// Every "tools/call", the help tool's included, goes to the editor while it
// can be reached; the manifest answers help only when it cannot (below).
TEST(Session, ManifestAnswersLocallyAndTheFirstToolCallStartsTheEditor) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({"--profile", "full"});
  ASSERT_TRUE(bridge);
  const std::string init = initializeRequest("1");
  bridge->writeLine(init);
  bridge->writeLine(initializedNotification());
  bridge->writeLine(request("2", "tools/list"));
  bridge->writeLine(request("3", "prompts/get", R"({"name":"draw_icon","arguments":{"subject":"a paper plane"}})"));

  auto initReply = bridge->readLine();
  ASSERT_TRUE(initReply) << bridge->stderrText();
  EXPECT_NE(initReply->find(R"("id":1,"result":{"protocolVersion":"2025-06-18")"), std::string::npos) << *initReply;
  auto listReply = bridge->readLine();
  ASSERT_TRUE(listReply);
  EXPECT_EQ(parseReply(*listReply).value_or(Reply{}).idText, "2");
  // "--profile full" travelled in the hello to the local server.
  EXPECT_NE(listReply->find(R"("name":"render_text")"), std::string::npos);
  Reply prompt = nextReply(*bridge);
  EXPECT_EQ(prompt.idText, "3");
  EXPECT_TRUE(prompt.isResult);
  expectOnlyPingAnswer(*bridge, "5");
  EXPECT_FALSE(sb.editorLogExists()) << "an editor was contacted for local requests";
  EXPECT_EQ(bridge->stderrText().find("starting VEMO"), std::string::npos) << bridge->stderrText();

  const std::string call = toolCall("6", "echo", R"({"text":"h\u00e9llo, w\u00f6rld"})");
  bridge->writeLine(call);
  auto answer = bridge->readLine();
  ASSERT_TRUE(answer) << bridge->stderrText();
  Reply echo = parseReply(*answer).value_or(Reply{});
  EXPECT_EQ(echo.idText, "6");
  EXPECT_EQ(echo.firstText, "h\xC3\xA9llo, w\xC3\xB6rld");
  EXPECT_TRUE(bridge->waitForStderr("vemo-mcp: starting VEMO ("));
  EXPECT_TRUE(bridge->waitForStderr("vemo-mcp: connected to " + sb.endpoint()));

  const std::string helloFull =
      R"({"vemo_bridge":1,"bridge_version":")" VEMO_VERSION_TEXT R"(","args":["--profile","full"]})";
  EXPECT_EQ(sb.editorReceived(),
            (std::vector<std::string>{helloFull, kReplayedInitialize, initializedNotification(), call}));
  // The editor's line reaches the client unchanged: asked directly, the
  // same editor gives the same bytes for the same call.
  std::string error;
  auto direct = EndpointClient::connect(sb.endpoint(), error);
  ASSERT_TRUE(direct) << error;
  direct->writeLine(helloFull);
  direct->writeLine(call);
  EXPECT_EQ(direct->readLine(), answer);
  // The editor's answer to the replayed "initialize" never reached the client.
  expectOnlyPingAnswer(*bridge, "7");
}

TEST(Session, EditorThatCreatesItsEndpointLateIsWaitedFor) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({}, {{"VEMO_EDITOR_START_DELAY_MS", "1500"}});
  ASSERT_TRUE(bridge);
  bridge->writeLine(toolCall("1", "echo", R"({"text":"late"})"));
  Reply reply = nextReply(*bridge);
  EXPECT_EQ(reply.idText, "1");
  EXPECT_EQ(reply.firstText, "late");
  EXPECT_TRUE(bridge->waitForStderr("vemo-mcp: starting VEMO ("));
  EXPECT_TRUE(bridge->waitForStderr("vemo-mcp: connected to " + sb.endpoint())) << bridge->stderrText();
  EXPECT_EQ(bridge->stderrText().find("cannot connect"), std::string::npos) << bridge->stderrText();
}

TEST(Session, EditorClosingTheConnectionFailsItsRequestsAndIsReconnected) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({}, {{"VEMO_EDITOR_CLOSE_ON", "undo"}});
  ASSERT_TRUE(bridge);
  bridge->writeLine(toolCall("1", "echo", R"({"text":"first"})"));
  EXPECT_EQ(nextReply(*bridge).firstText, "first");
  bridge->writeLine(toolCall("2", "undo"));
  Reply lost = nextReply(*bridge);
  EXPECT_EQ(lost.idText, "2");
  EXPECT_EQ(lost.code, -32603);
  EXPECT_EQ(lost.message, "VEMO was closed before finishing the request. Calling a VEMO tool again restarts it.");
  // The editor still runs: the next call reaches it again without a start.
  bridge->writeLine(toolCall("3", "echo", R"({"text":"again"})"));
  EXPECT_EQ(nextReply(*bridge).firstText, "again");
  EXPECT_EQ(stderrCount(*bridge, "vemo-mcp: connected to ", 2), 2u);
  EXPECT_EQ(stderrCount(*bridge, "vemo-mcp: VEMO closed the connection", 1), 1u);
  EXPECT_EQ(stderrCount(*bridge, "vemo-mcp: starting VEMO (", 1), 1u);
  EXPECT_EQ(countContaining(sb.editorReceived(), R"({"vemo_bridge":1,)"), 2u);
}

TEST(Session, WithoutManifestTheEditorGetsTheSessionItselfAndAnswersIt) {
  Sandbox sb;
  auto bridge = sb.startBridge({}, {{"VEMO_EDITOR_MANIFEST_EXIT", "1"}});
  ASSERT_TRUE(bridge);
  const std::string init = initializeRequest("0");
  bridge->writeLine(init);
  bridge->writeLine(initializedNotification());
  Reply reply = nextReply(*bridge);
  EXPECT_EQ(reply.idText, "0");
  EXPECT_TRUE(reply.isResult);
  expectOnlyPingAnswer(*bridge, "1");
  auto received = sb.editorReceived();
  ASSERT_GE(received.size(), 3u);
  EXPECT_EQ(received[0], kHelloNoArgs);
  EXPECT_EQ(received[1], init);  // no replay on the first connection: the request itself
  EXPECT_EQ(received[2], initializedNotification());
}

TEST(Session, UnreachableEditorFailsEveryRequestAtOnce) {
  Sandbox sb;
  auto bridge = sb.startBridge({"--no-start"});
  ASSERT_TRUE(bridge);
  const std::string reason =
      "Cannot reach VEMO: VEMO is not listening on " + sb.endpoint() + " (error 2). Ask the user to start Vemora.";
  bridge->writeLine(initializeRequest("1"));
  bridge->writeLine(request("\"two\"", "tools/list"));
  bridge->writeLine(toolCall("3", "vemo_help"));
  for (const char* id : {"1", "\"two\"", "3"}) {
    Reply reply = nextReply(*bridge);
    EXPECT_EQ(reply.idText, id);
    EXPECT_EQ(reply.code, -32603);
    EXPECT_EQ(reply.message, reason);
  }
  bridge->closeStdin();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
  std::string err = bridge->stderrAtEnd();
  EXPECT_NE(err.find("vemo-mcp: failed to read manifest: File '" + sb.manifestPath().string() + "' does not exist"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("vemo-mcp: cannot connect: VEMO is not listening on " + sb.endpoint() + " (error 2)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("starting VEMO"), std::string::npos) << err;
  EXPECT_EQ(err.find("writing the MCP manifest"), std::string::npos) << err;
  EXPECT_FALSE(sb.editorLogExists());
}

TEST(Session, UnreachableEditorStillLeavesHelpToTheManifest) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({"--no-start"});
  ASSERT_TRUE(bridge);
  struct Case {
    std::string id;
    std::string tool;
    std::string arguments;
    bool answeredLocally;
  };
  const std::vector<Case> cases = {
      {"1", "vemo_help", R"({"topic":"coordinates"})", true},
      {"2", "vemo_help", "{}", true},                     // the default topic
      {"3", "vemo_help", R"({"topic":"fonts"})", false},  // only the running editor knows its fonts
      {"4", "echo", R"({"text":"x"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    bridge->writeLine(toolCall(c.id, c.tool, c.arguments));
    Reply reply = nextReply(*bridge);
    EXPECT_EQ(reply.idText, c.id);
    if (c.answeredLocally) {
      EXPECT_TRUE(reply.isResult);
      EXPECT_FALSE(reply.toolIsError);
      EXPECT_FALSE(reply.firstText.empty());
    } else {
      EXPECT_EQ(reply.code, -32603);
      EXPECT_EQ(reply.message.rfind("Cannot reach VEMO: VEMO is not listening on ", 0), 0u) << reply.message;
    }
  }
  EXPECT_FALSE(sb.editorLogExists());
}

TEST(Session, EditorCrashFailsOpenRequestsInIdOrderAndTheNextCallRestartsIt) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({}, {{"VEMO_EDITOR_NEVER_ANSWER", "1"}, {"VEMO_EDITOR_CRASH_ON", "undo"}});
  ASSERT_TRUE(bridge);
  const std::string init = initializeRequest("1");
  bridge->writeLine(init);
  bridge->writeLine(initializedNotification());
  ASSERT_TRUE(nextReply(*bridge).isResult);
  // Three requests open at the editor; the third makes it crash. Their ids
  // are chosen so that arrival order, numeric order and byte order differ.
  const std::string first = toolCall("10", "echo", R"({"text":"one"})");
  const std::string second = toolCall("\"b\"", "get_editor_state");
  const std::string third = toolCall("\"a\"", "undo");
  bridge->writeLine(first);
  ASSERT_TRUE(sb.waitForEditorReceived(first)) << bridge->stderrText();
  bridge->writeLine(second);
  bridge->writeLine(third);
  const std::string lost = "VEMO was closed before finishing the request. Calling a VEMO tool again restarts it.";
  for (const char* id : {"\"a\"", "\"b\"", "10"}) {
    Reply reply = nextReply(*bridge);
    EXPECT_EQ(reply.idText, id);
    EXPECT_EQ(reply.code, -32603);
    EXPECT_EQ(reply.message, lost);
  }
  EXPECT_TRUE(bridge->waitForStderr("vemo-mcp: VEMO closed the connection\n"));

  // The next call starts a new editor, which is brought up to date first.
  // Until the crashed process is wholly gone its endpoint may still accept a
  // connection that then drops, so the test waits for that first.
  ASSERT_TRUE(sb.waitForNoEditor());
  const std::string again = toolCall("11", "echo", R"({"text":"two"})");
  bridge->writeLine(again);
  ASSERT_TRUE(sb.waitForEditorReceived(again)) << bridge->stderrText();
  auto received = sb.editorReceived();
  // The editor never said a byte before it crashed, so its end counted as a
  // failed attempt, once: a second editor got the same lines (and crashed
  // on the same call) before the requests were failed.
  const std::vector<std::string> sent = {kHelloNoArgs, kReplayedInitialize, initializedNotification(), first, second,
                                         third};
  std::vector<std::string> expected = sent;
  expected.insert(expected.end(), sent.begin(), sent.end());
  for (const std::string& line : {kHelloNoArgs, kReplayedInitialize, initializedNotification(), again}) {
    expected.push_back(line);
  }
  EXPECT_EQ(received, expected);
  EXPECT_EQ(stderrCount(*bridge, "vemo-mcp: starting VEMO (", 3), 3u);
  EXPECT_EQ(stderrCount(*bridge, "vemo-mcp: VEMO ended the connection before sending anything; connecting again", 1),
            1u);
  expectOnlyPingAnswer(*bridge, "12");
}

// Without an override both programs derive the name from the user and the
// session; they must arrive at the same one.
TEST(Session, ComputedEndpointIsTheSameForBridgeAndEditor) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({}, {{"VEMO_MCP_ENDPOINT", ""}});
  ASSERT_TRUE(bridge);
  bridge->writeLine(toolCall("1", "echo", R"({"text":"computed"})"));
  Reply reply = nextReply(*bridge);
  EXPECT_EQ(reply.firstText, "computed") << bridge->stderrText();
  auto connected = waitForLineContaining(bridge->stderrQueue(), "connected to ");
  ASSERT_TRUE(connected) << bridge->stderrText();
  const std::string prefix = "vemo-mcp: connected to \\\\.\\pipe\\vemo-mcp-";
  ASSERT_EQ(connected->rfind(prefix, 0), 0u) << *connected;
  std::string rest = connected->substr(prefix.size());
  ASSERT_GE(rest.size(), 18u);
  EXPECT_EQ(rest.find_first_not_of("0123456789abcdef"), 16u) << rest;
  EXPECT_EQ(rest[16], '-');
  EXPECT_EQ(rest.find_first_not_of("0123456789", 17), std::string::npos) << rest;
}

// An endpoint override that is not UTF-8 cannot be opened; every request
// still gets its error reply, in valid UTF-8. On POSIX that is a Latin-1
// byte; Windows reads the name in UTF-16, where only a lone surrogate has no
// UTF-8 form (the harness passes its three-byte form as that surrogate).
TEST(Session, EndpointThatIsNotUtf8FailsRequestsWithoutHarm) {
  Sandbox sb;
  sb.writeManifest();
  const std::string endpoint = kOnWindows ? "\\\\.\\pipe\\vemo-\xED\xA0\x80" : "\\\\.\\pipe\\vemo-\xE9";
  auto bridge = sb.startBridge({"--no-start"}, {{"VEMO_MCP_ENDPOINT", endpoint}});
  ASSERT_TRUE(bridge);
  bridge->writeLine(toolCall("1", "echo", R"({"text":"x"})"));
  auto line = bridge->readLine();
  ASSERT_TRUE(line) << bridge->stderrText();
  EXPECT_EQ(sanitizeUtf8(*line), *line);
  Reply reply = parseReply(*line).value_or(Reply{});
  EXPECT_EQ(reply.idText, "1");
  EXPECT_EQ(reply.code, -32603);
  EXPECT_EQ(reply.message.rfind("Cannot reach VEMO: ", 0), 0u) << reply.message;
  // The name arrived ill-formed on both platforms, and was refused as such.
  EXPECT_NE(reply.message.find("The endpoint name is not valid UTF-8"), std::string::npos) << reply.message;
  expectOnlyPingAnswer(*bridge, "2");
  bridge->closeStdin();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
}

// Windows hands the environment and the command line over in UTF-16; both
// programs read them so, and a name or an argument outside any code page
// arrives as it was given, as on POSIX.
TEST(Session, NonAsciiEndpointAndArgumentsReachTheEditorUnchanged) {
  const std::string naive = "na\xC3\xAFve";
  const std::string test = "\xE6\xB5\x8B\xE8\xAF\x95";
  Sandbox sb({.endpointSuffix = "-" + naive + "-" + test});
  sb.writeManifest();
  auto bridge = sb.startBridge({naive, test});
  ASSERT_TRUE(bridge);
  const std::string call = toolCall("1", "echo", R"({"text":"x"})");
  bridge->writeLine(call);
  Reply reply = nextReply(*bridge);
  EXPECT_EQ(reply.firstText, "x") << bridge->stderrText();
  EXPECT_TRUE(bridge->waitForStderr("vemo-mcp: connected to " + sb.endpoint() + "\n")) << bridge->stderrText();
  EXPECT_TRUE(sb.waitForEditorLog([&](const std::string& line) { return line == "listening " + sb.endpoint(); }));
  const std::string hello = R"({"vemo_bridge":1,"bridge_version":"4.6","args":[")" + naive + R"(",")" + test + R"("]})";
  EXPECT_EQ(sb.editorReceived(), (std::vector<std::string>{hello, call}));
}

TEST(Session, ClosedStandardOutputEndsTheBridgeWithStatusZero) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge();
  ASSERT_TRUE(bridge);
  expectOnlyPingAnswer(*bridge, "1");
  bridge->closeStdout();
  bridge->writeLine(pingRequest("2"));
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
}

// The end of input is no more input, not "drop what was read": calls an
// editor took and never answers are failed with the usual error once it has
// been quiet a while, and then the bridge ends.
TEST(Session, ClosedStandardInputFailsTheCallsAQuietEditorLeftOpenAndEnds) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({}, {{"VEMO_EDITOR_NEVER_ANSWER", "1"}});
  ASSERT_TRUE(bridge);
  const std::string call = toolCall("1", "echo", R"({"text":"never answered"})");
  bridge->writeLine(call);
  bridge->writeLine(toolCall("2", "get_editor_state"));
  ASSERT_TRUE(sb.waitForEditorReceived(call)) << bridge->stderrText();
  bridge->closeStdin();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
  for (const char* id : {"1", "2"}) {
    auto line = bridge->readLine();
    ASSERT_TRUE(line) << bridge->stderrText();
    const Reply reply = parseReply(*line).value_or(Reply{});
    EXPECT_EQ(reply.idText, id);
    EXPECT_EQ(reply.message, "VEMO was closed before finishing the request. Calling a VEMO tool again restarts it.");
  }
  EXPECT_NE(bridge->stderrText().find("VEMO neither sent nor took a byte for 500 ms after the end of input"),
            std::string::npos)
      << bridge->stderrText();
}

}  // namespace
}  // namespace vemo::e2e
