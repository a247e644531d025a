// Conversations with the bridge core: each step is one entry point and its
// argument, with the exact lines it must yield for each side and whether it
// asks for a connection.
#include "bridge/core.h"
#include "bridge/message_scan.h"
#include "wire/message_head.h"

#include "platform/debug_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemo {
namespace {

enum class Entry { Client, TooLong, Editor, EditorTooLong, Connected, ConnectFailed, Lost };

struct Step {
  Entry entry;
  std::string arg;
  std::vector<std::string> toClient;
  std::vector<std::string> toEditor;
  bool connect = false;
};

Step client(std::string text, std::vector<std::string> toClient = {}, std::vector<std::string> toEditor = {},
            bool connect = false) {
  return {Entry::Client, std::move(text), std::move(toClient), std::move(toEditor), connect};
}
Step editor(std::string text, std::vector<std::string> toClient = {}) {
  return {Entry::Editor, std::move(text), std::move(toClient), {}, false};
}
// An editor line over the limit, of which only `head` was kept.
Step editorTooLong(std::string head, std::vector<std::string> toClient = {}) {
  return {Entry::EditorTooLong, std::move(head), std::move(toClient), {}, false};
}
Step connected(std::vector<std::string> toEditor) { return {Entry::Connected, "", {}, std::move(toEditor), false}; }
Step connectFailed(std::string reason, std::vector<std::string> toClient) {
  return {Entry::ConnectFailed, std::move(reason), std::move(toClient), {}, false};
}
// A client line over the limit, of which `line` is the whole.
Step clientTooLong(std::string line, std::vector<std::string> toClient) {
  return {Entry::TooLong, std::move(line), std::move(toClient), {}, false};
}
Step lost(std::vector<std::string> toClient) { return {Entry::Lost, "", std::move(toClient), {}, false}; }

const std::string hello = R"({"vemo_bridge":1,"bridge_version":"4.6","args":["--profile","core"]})";
const std::string initNote = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
const std::string lostText = "VEMO was closed before finishing the request. Calling a VEMO tool again restarts it.";
const std::string reason = "Cannot reach VEMO: no editor. Ask the user to start Vemora.";
const std::string parseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";

std::string lostReply(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32603,"message":")" + lostText + "\"}}";
}
std::string invalidRequest(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32600,"message":"Invalid request"}})";
}
std::string failedReply(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32603,"message":")" + reason + "\"}}";
}
std::string call(const std::string& id, const std::string& tool, const std::string& args = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + args + "}}";
}
std::string result(const std::string& id, const std::string& body) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + body + "}";
}
std::string helpResult(const std::string& id, const std::string& topic, const std::string& text) {
  return result(id, R"({"content":[{"type":"text","text":")" + text + R"("}],"structuredContent":{"topic":")" + topic +
                        R"(","text":")" + text + R"(","ok":true},"isError":false})");
}

MCPToolDescriptor tool(const char* name) { return {name, "", "", R"({"type":"object"})", "", {}, {}, {}, {}}; }

MCPManifest testManifest() {
  MCPManifest m;
  m.version = "4.6";
  m.server.name = "vemo";
  m.server.version = "4.6";
  m.server.resources.push_back({"vemo://help/overview", "overview", "", "", "text/markdown", "Start here."});
  m.server.resources.push_back({"vemo://help/fonts", "fonts", "", "", "text/markdown", "Fonts."});
  m.profiles.push_back({"core", {tool("vemo_help"), tool("draw")}});
  m.profiles.push_back({"full", {tool("vemo_help"), tool("draw"), tool("save")}});
  return m;
}

const std::string initialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}}})";
const std::string initializeAnswer =
    result("1", R"({"protocolVersion":"2025-06-18","capabilities":{"tools":{},"resources":{}},)"
                R"("serverInfo":{"name":"vemo","version":"4.6"}})");
const std::string replayed =
    R"({"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}},)"
    R"("id":"vemo-bridge-replay"})";
const std::string replayAnswer = R"({"jsonrpc":"2.0","id":"vemo-bridge-replay","result":{"protocolVersion":"x"}})";
const std::string clientNote = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

void run(MCPBridgeCore& core, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + step.arg);
    BridgeOutputs out;
    switch (step.entry) {
      case Entry::Client:
        out = core.onClientMessage(step.arg);
        break;
      case Entry::TooLong:
        out = core.onClientMessageTooLong(readMessageHead(step.arg));
        break;
      case Entry::Editor:
        out = core.onEditorMessage(step.arg);
        break;
      case Entry::EditorTooLong:
        out = core.onEditorMessageTooLong(readMessageHead(step.arg));
        break;
      case Entry::Connected:
        out = core.onConnected();
        break;
      case Entry::ConnectFailed:
        out = core.onConnectFailed(step.arg);
        break;
      case Entry::Lost:
        out = core.onEditorLost();
        break;
    }
    EXPECT_EQ(out.toClient, step.toClient);
    EXPECT_EQ(out.toEditor, step.toEditor);
    EXPECT_EQ(out.connectEditor, step.connect);
    // The host bounds the queue by this count, so it must match the queue.
    size_t queued = 0;
    for (const MCPBridgeCore::QueuedLine& line : core.pendingMessages()) queued += line.text.size();
    EXPECT_EQ(core.pendingMessageBytes(), queued);
  }
}

TEST(BridgeCore, WithManifestAnswersLocallyAndReplaysOnEveryConnection) {
  MCPBridgeCore core(hello, testManifest());
  run(core,
      {
          client(initialize, {initializeAnswer}),
          client(clientNote),
          client(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", {result("2", "{}")}),
          client(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})",
                 {result("3", R"({"tools":[{"name":"vemo_help","description":"","inputSchema":{"type":"object"}},)"
                              R"({"name":"draw","description":"","inputSchema":{"type":"object"}}]})")}),
          // Tool calls need the editor; only the first asks for it.
          client(call("4", "draw"), {}, {}, true),
          client(call("5", "save")),
          connected({hello, replayed, initNote, call("4", "draw"), call("5", "save")}),
          editor(replayAnswer),
          editor(R"({"jsonrpc":"2.0","id":5,"result":{}})", {R"({"jsonrpc":"2.0","id":5,"result":{}})"}),
          editor(R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})",
                 {R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})"}),
          client(call("6", "draw"), {}, {call("6", "draw")}),
          lost({lostReply("4"), lostReply("6")}),
          // After a loss the session is replayed on the next connection.
          client(call("7", "draw"), {}, {}, true),
          connected({hello, replayed, initNote, call("7", "draw")}),
          editor(replayAnswer),
      });
  EXPECT_EQ(core.pendingIds(), (std::set<std::string>{"7"}));
  EXPECT_TRUE(core.pendingMessages().empty());
  EXPECT_EQ(core.editorState(), MCPBridgeCore::Connected);
}

TEST(BridgeCore, WithoutManifestEverythingGoesToTheEditor) {
  const std::string init0 = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";
  MCPBridgeCore core(hello, std::nullopt);
  run(core, {
                client(init0, {}, {}, true),
                client(clientNote),
                client(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
                // First connection: the initialize itself is drained, no replay.
                connected({hello, init0, clientNote, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"}),
                editor(R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25"}})",
                       {R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25"}})"}),
                lost({lostReply("1")}),
                client(call("2", "vemo_help"), {}, {}, true),
                connected({hello, R"({"jsonrpc":"2.0","method":"initialize","params":{},"id":"vemo-bridge-replay"})",
                           initNote, call("2", "vemo_help")}),
                editor(R"({"jsonrpc":"2.0","id":"vemo-bridge-replay","result":{}})"),
                // Without a manifest a failed connection answers help calls with the error too.
                lost({lostReply("2")}),
                client(call("3", "vemo_help"), {}, {}, true),
                connectFailed(reason, {failedReply("3")}),
            });
}

TEST(BridgeCore, EditorLostFailsOpenRequestsInByteOrder) {
  MCPBridgeCore core(hello, testManifest());
  const std::vector<std::string> ids = {R"("b")", R"("a")", "10", "5", R"("5")", "null", "1e2", "0.30000000000000004"};
  std::vector<Step> steps = {
      client(call("0", "draw"), {}, {}, true), connected({hello, call("0", "draw")}),
      editor(R"({"jsonrpc":"2.0","id":0,"result":{}})", {R"({"jsonrpc":"2.0","id":0,"result":{}})"})};
  for (const std::string& id : ids) steps.push_back(client(call(id, "draw"), {}, {call(id, "draw")}));
  // The string ids start with a quotation mark (0x22), which sorts before
  // every digit; a null id is never tracked; 1e2 comes back as 100.0; a
  // 17-digit double keeps its last digit.
  steps.push_back(lost({lostReply(R"("5")"), lostReply(R"("a")"), lostReply(R"("b")"), lostReply("0.30000000000000004"),
                        lostReply("10"), lostReply("100.0"), lostReply("5")}));
  steps.push_back(lost({}));
  run(core, steps);
}

TEST(BridgeCore, AnAnswerTooLongToRelayEndsTheOpenRequestItNames) {
  MCPBridgeCore core(hello, testManifest());
  const std::string tooLong = "VEMO's answer exceeded the message limit of 67108864 bytes and was dropped.";
  auto ended = [&](const std::string& id) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32603,"message":")" + tooLong + "\"}}";
  };
  run(core, {client(call("7", "draw"), {}, {}, true), connected({hello, call("7", "draw")}),
             client(call(R"("s")", "draw"), {}, {call(R"("s")", "draw")}),
             // The id is read from the head, wherever it stands among the members before the bulk.
             editorTooLong(R"({"jsonrpc":"2.0","result":{"content":[{"text":"a\"}"}]},"id":7,"pad":"xx)", {ended("7")}),
             editorTooLong(R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"text":"xxx)"),  // no longer open
             editorTooLong(R"( { "id" : "\u0073" , "result":"xx)", {ended(R"("s")")}),
             // Heads that name no open request end nothing.
             editorTooLong(R"({"jsonrpc":"2.0","result":"xxxxxx)"), editorTooLong(R"({"jsonrpc":"2.0","id":12)"),
             editorTooLong(R"([{"id":7}]xxx)"), editorTooLong("xxxx"), editorTooLong(""), lost({})});
}

// One editor line per row, each met with the requests 7 and "s" open: what
// the client reads, and which ids are still open after it. A sound line goes
// byte for byte; one that parses but that readers would take differently goes
// cleaned; one that does not parse is dropped, and when it is an answer the
// request it names is ended with an error.
TEST(BridgeCore, EveryEditorLineIsJudgedOnceForRelayAndRecord) {
  const std::string malformed =
      "VEMO sent a malformed answer to this request (not valid JSON, or nested too deeply); it was dropped.";
  const std::string tooLong = "VEMO's answer exceeded the message limit of 67108864 bytes and was dropped.";
  auto ended = [](const std::string& id, const std::string& message) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32603,"message":")" + message + "\"}}";
  };
  const std::string answer7 = result("7", R"({"t":"ok"})");
  const std::string deep = std::string(64, '[') + std::string(64, ']');  // the innermost at level 65
  const std::string bulk(3000, 'x');
  struct Row {
    Entry entry;  // Editor, or EditorTooLong for a line read only as it was skipped
    std::string line;
    std::vector<std::string> toClient;
    std::set<std::string> open;
  };
  const std::set<std::string> both = {"7", R"("s")"}, onlyS = {R"("s")"};
  const std::vector<Row> rows = {
      {Entry::Editor, answer7, {answer7}, onlyS},
      // Parsed, but readers would differ: cleaned with the first name winning.
      {Entry::Editor, result("7", "{\"t\":\"a\xC3(b\"}"), {result("7", R"({"t":"ab"})")}, onlyS},
      {Entry::Editor, result("7", "{\"t\":\"\xED\xA0\x80!\"}"), {result("7", R"({"t":"!"})")}, onlyS},
      {Entry::Editor,
       result("7", R"({"t":"\udc00|\ud800"})"),
       {result("7", "{\"t\":\"\xEF\xBF\xBD|\xEF\xBF\xBD\"}")},
       onlyS},
      {Entry::Editor, R"({"jsonrpc":"2.0","id":7,"id":"s","result":{}})", {result("7", "{}")}, onlyS},
      {Entry::Editor, result("7", R"({"a":1,"b":{"a":2,"a":3}})"), {result("7", R"({"a":1,"b":{"a":2}})")}, onlyS},
      {Entry::Editor, "\xEF\xBB\xBF" + answer7, {answer7}, onlyS},
      // Read as it goes out: a name that cleaning turns into "id" is the id.
      {Entry::Editor, "{\"jsonrpc\":\"2.0\",\"\xFF\xFFid\":7,\"result\":{}}", {result("7", "{}")}, onlyS},
      {Entry::Editor, answer7 + std::string("\0junk", 5), {answer7}, onlyS},
      {Entry::Editor, R"( {"id" : 7 , "result" : {"t":"ok"}} )", {R"( {"id" : 7 , "result" : {"t":"ok"}} )"}, onlyS},
      // Dropped; an answer among them ends its request.
      {Entry::Editor, "not json", {}, both},
      {Entry::Editor, R"({"jsonrpc":"2.0","id":7,"result":{"t":)", {ended("7", malformed)}, onlyS},
      {Entry::Editor, R"({"jsonrpc":"2.0","result":NaN,"id":7})", {ended("7", malformed)}, onlyS},
      {Entry::Editor, R"({"jsonrpc":"2.0","result":1e400,"id":"s"})", {ended(R"("s")", malformed)}, {"7"}},
      {Entry::Editor, R"({"jsonrpc":"2.0","id":7,"result":)" + deep + "}", {ended("7", malformed)}, onlyS},
      {Entry::Editor, answer7 + "}", {ended("7", malformed)}, onlyS},
      {Entry::Editor, R"({"jsonrpc":"2.0","id":7,"method":"sampling/createMessage","params":{)", {}, both},
      {Entry::Editor, R"({"jsonrpc":"2.0","id":12,"result":{)", {}, both},
      // The editor's own request with a client's id is relayed and ends nothing.
      {Entry::Editor,
       R"({"jsonrpc":"2.0","id":7,"method":"roots/list"})",
       {R"({"jsonrpc":"2.0","id":7,"method":"roots/list"})"},
       both},
      // A "method" that is not a string answers nothing: whether the line is
      // scanned, parsed or cleaned, the request its id names stays open.
      {Entry::Editor, R"({"jsonrpc":"2.0","id":7,"method":{}})", {R"({"jsonrpc":"2.0","id":7,"method":{}})"}, both},
      {Entry::Editor,
       R"({"jsonrpc":"2.0","id":7,"method":null,"\u0061":1})",
       {R"({"jsonrpc":"2.0","id":7,"method":null,"\u0061":1})"},
       both},
      {Entry::Editor,
       "{\"jsonrpc\":\"2.0\",\"id\":7,\"id\":\"s\",\"method\":{\"t\":\"a\xC3(\"}}",
       {R"({"jsonrpc":"2.0","id":7,"method":{"t":"a"}})"},
       both},
      // Too long to keep: read as the bytes go by, wherever the id stands.
      {Entry::EditorTooLong,
       R"({"jsonrpc":"2.0","id":7,"result":{"t":")" + bulk + "\"}}",
       {ended("7", tooLong)},
       onlyS},
      {Entry::EditorTooLong,
       R"({"jsonrpc":"2.0","result":{"t":")" + bulk + R"("},"id":7})",
       {ended("7", tooLong)},
       onlyS},
      {Entry::EditorTooLong,
       R"({"jsonrpc":"2.0","result":{"t":")" + bulk + R"("},"id":"s","id":7})",
       {ended(R"("s")", tooLong)},
       {"7"}},
      {Entry::EditorTooLong, R"({"jsonrpc":"2.0","id":7,"params":{"t":")" + bulk + R"("},"method":"x/y"})", {}, both},
      {Entry::EditorTooLong,
       R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"id":7,"t":")" + bulk + "\"}}",
       {},
       both},
      {Entry::EditorTooLong, R"({"jsonrpc":"2.0","result":{"t":")" + bulk, {}, both},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line.substr(0, 100));
    MCPBridgeCore core(hello, testManifest());
    core.onClientMessage(call("7", "draw"));
    core.onClientMessage(call(R"("s")", "draw"));
    core.onConnected();
    const BridgeOutputs out = row.entry == Entry::Editor ? core.onEditorMessage(row.line)
                                                         : core.onEditorMessageTooLong(readMessageHead(row.line));
    EXPECT_EQ(out.toClient, row.toClient);
    EXPECT_TRUE(out.toEditor.empty());
    EXPECT_EQ(core.pendingIds(), row.open);
  }
}

// The replay's answer is owed to nobody, whatever shape it comes in.
TEST(BridgeCore, ReplayAnswerMalformedOrTooLongIsDroppedQuietly) {
  for (const bool tooLong : {false, true}) {
    MCPBridgeCore core(hello, testManifest());
    run(core, {client(initialize, {initializeAnswer}), client(call("7", "draw"), {}, {}, true),
               connected({hello, replayed, initNote, call("7", "draw")})});
    const std::string line = R"({"jsonrpc":"2.0","id":"vemo-bridge-replay","result":{)";
    const BridgeOutputs out = tooLong ? core.onEditorMessageTooLong(readMessageHead(line)) : core.onEditorMessage(line);
    EXPECT_TRUE(out.toClient.empty());
    // The next answer with that id is no longer taken for it.
    run(core, {client(call(R"("vemo-bridge-replay")", "draw"), {}, {call(R"("vemo-bridge-replay")", "draw")}),
               editor(replayAnswer, {replayAnswer})});
  }
}

// A client line too long to keep is refused with its id when it is a
// request whose id the engine would echo, read wherever it stands.
TEST(BridgeCore, TooLongClientRequestIsRefusedWithItsId) {
  const std::string bulk(3000, 'x');
  auto refused = [](const std::string& id) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32600,"message":"Message too long"}})";
  };
  MCPBridgeCore core(hello, testManifest());
  run(core,
      {
          clientTooLong(call("4", "draw", R"({"t":")" + bulk + "\"}"), {refused("4")}),
          clientTooLong(R"({"jsonrpc":"2.0","params":{"t":")" + bulk + R"("},"method":"tools/call","id":"k"})",
                        {refused(R"("k")")}),
          clientTooLong(R"({"jsonrpc":"2.0","id":1.5,"method":"tools/call","params":{"t":")" + bulk, {refused("null")}),
          clientTooLong("{\"id\":\"\xC3(\",\"method\":\"x\",\"p\":\"" + bulk, {refused("null")}),
          clientTooLong(R"({"jsonrpc":"2.0","id":4,"result":{"t":")" + bulk, {refused("null")}),
          clientTooLong(bulk, {refused("null")}),
      });
  EXPECT_EQ(core.editorState(), MCPBridgeCore::NotConnected);
}

// A request the engine refuses is answered by the bridge while no editor is
// connected, and starts none; once one is, it is the editor's to answer.
TEST(BridgeCore, RequestsTheEngineRefusesAreAnsweredWithoutTheEditor) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"id":1,"method":"tools/call","params":{"name":"draw"}})", invalidRequest("1")},
      {R"({"jsonrpc":"1.0","id":"a","method":"tools/call","params":{"name":"draw"}})", invalidRequest(R"("a")")},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":[1]})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"params must be an object"}})"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"tools/call","params":{"name":"draw"}})", invalidRequest("null")},
      {R"({"jsonrpc":"2.0","id":3,"method":7})", invalidRequest("3")},
  };
  for (const bool withManifest : {true, false}) {
    SCOPED_TRACE(withManifest ? "with a manifest" : "without a manifest");
    MCPBridgeCore core(hello, withManifest ? std::optional<MCPManifest>(testManifest()) : std::nullopt);
    for (const auto& [line, reply] : refused) run(core, {client(line, {reply})});
    // Also while a start is under way, and the queue stays as it was.
    run(core, {client(call("4", "draw"), {}, {}, true)});
    for (const auto& [line, reply] : refused) run(core, {client(line, {reply})});
    run(core, {connected({hello, call("4", "draw")})});
    for (const auto& [line, reply] : refused) run(core, {client(line, {}, {line})});
  }
}

// The replay is made from the last "initialize" the engine accepted.
TEST(BridgeCore, ReplayKeepsTheLastAcceptedInitialize) {
  MCPBridgeCore core(hello, testManifest());
  run(core, {
                client(initialize, {initializeAnswer}),
                client(R"({"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"x"}})"),
                client(R"({"id":5,"method":"initialize","params":{}})", {invalidRequest("5")}),
                client(R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":[]})",
                       {R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"params must be an object"}})"}),
                client(call("7", "draw"), {}, {}, true),
                connected({hello, replayed, initNote, call("7", "draw")}),
            });
}

TEST(BridgeCore, LinesHandedOverWholeAreRoutedLikeTheirText) {
  MCPBridgeCore core(hello, std::nullopt);
  BridgeOutputs first = core.onClientLine(call("1", "draw"));
  EXPECT_EQ(first.toClient, std::vector<std::string>{});
  EXPECT_TRUE(first.connectEditor);
  EXPECT_EQ(core.onConnected().toEditor, (std::vector<std::string>{hello, call("1", "draw")}));
  EXPECT_EQ(core.onClientLine(call("2", "draw")).toEditor, std::vector<std::string>{call("2", "draw")});
  EXPECT_EQ(core.onEditorLine(result("2", "{}")).toClient, std::vector<std::string>{result("2", "{}")});
  EXPECT_EQ(core.pendingIds(), (std::set<std::string>{"1"}));
}

TEST(BridgeCore, ConnectFailureAnswersQueuedHelpLocallyAndFailsTheRest) {
  MCPBridgeCore core(hello, testManifest());
  run(core,
      {
          client(call("1", "vemo_help", R"({"topic":"overview"})"), {}, {}, true),
          client(call("2", "draw")),
          client(R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})"),
          client(call("3", "vemo_help", R"({"topic":"fonts"})")),  // the font list lives in the editor
          client(call("4", "vemo_help")),
          client(call("5", "vemo_help", R"({"topic":"xyz"})")),
          client(R"({"jsonrpc":"2.0","id":6,"result":{}})"),  // a response to the editor: dropped
          client("not json", {parseError}),                   // answered at once, never queued
          connectFailed(
              reason, {helpResult("1", "overview", "Start here."), failedReply("2"), failedReply("3"),
                       helpResult("4", "overview", "Start here."),
                       result("5", R"({"content":[{"type":"text","text":"INVALID_ARGUMENT: Unknown help topic xyz"}],)"
                                   R"("structuredContent":{"error":{"code":"INVALID_ARGUMENT",)"
                                   R"("message":"Unknown help topic xyz"}},"isError":true})")}),
      });
  EXPECT_EQ(core.editorState(), MCPBridgeCore::NotConnected);
  EXPECT_TRUE(core.pendingMessages().empty());
  // The next message that needs the editor asks for a new connection.
  run(core, {client(call("7", "draw"), {}, {}, true)});
}

TEST(BridgeCore, CancellationDropsQueuedRequestsAndIsForwardedOtherwise) {
  auto cancel = [](const std::string& id) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id + "}}";
  };
  MCPBridgeCore core(hello, testManifest());
  run(core, {
                client(call("1", "draw"), {}, {}, true),
                client(call("2", "draw")),
                client(call("3", "draw")),
                client(cancel("2")),       // removes the queued request, says nothing
                client(cancel(R"("3")")),  // the string "3" is not the number 3
                client(cancel("99")),
                client(R"({"jsonrpc":"2.0","method":"notifications/cancelled"})"),
                connected({hello, call("1", "draw"), call("3", "draw")}),
                // Once forwarded, the cancellation goes to the editor and the
                // request stays open until answered or lost.
                client(cancel("1"), {}, {cancel("1")}),
                editor(R"({"jsonrpc":"2.0","id":3,"result":{}})", {R"({"jsonrpc":"2.0","id":3,"result":{}})"}),
                lost({lostReply("1")}),
            });
}

// A cancellation is read like every line: only a notification the engine
// takes cancels a queued request; a request of that name is owed an answer,
// and a refused one gets the engine's answer. Connected or not, the same.
TEST(BridgeCore, OnlyAValidCancellationNotificationCancels) {
  const std::string cancelRequest =
      R"({"jsonrpc":"2.0","id":9,"method":"notifications/cancelled","params":{"requestId":2}})";
  const std::string oldVersion = R"({"jsonrpc":"1.0","method":"notifications/cancelled","params":{"requestId":2}})";
  const std::string listParams = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":[2]})";
  const std::string badId = R"({"jsonrpc":"2.0","id":[9],"method":"notifications/cancelled","params":{"requestId":2}})";
  for (const bool withManifest : {true, false}) {
    SCOPED_TRACE(withManifest ? "with a manifest" : "without a manifest");
    MCPBridgeCore core(hello, withManifest ? std::optional<MCPManifest>(testManifest()) : std::nullopt);
    run(core, {
                  client(call("2", "draw"), {}, {}, true),
                  client(oldVersion, {invalidRequest("null")}),
                  client(badId, {invalidRequest("null")}),
                  client(listParams),  // a notification nobody can be told about; dropped
                  client(cancelRequest),
                  connected({hello, call("2", "draw"), cancelRequest}),
                  editor(R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Method not found"}})",
                         {R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Method not found"}})"}),
                  lost({lostReply("2")}),
              });
  }
}

// The editor's first reply for a request, whatever its shape, is the only
// one the client reads: after a dropped answer is turned into an error, the
// editor's real answer for that id goes nowhere. A request that reuses the
// id afterwards is answered again.
TEST(BridgeCore, AnswerAfterAFailedOneIsDropped) {
  const std::string malformed =
      "VEMO sent a malformed answer to this request (not valid JSON, or nested too deeply); it was dropped.";
  const std::string tooLong = "VEMO's answer exceeded the message limit of 67108864 bytes and was dropped.";
  auto ended = [](const std::string& id, const std::string& message) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32603,"message":")" + message + "\"}}";
  };
  const std::string bulk(3000, 'x');
  struct Fault {
    Step step;
    std::string id;  // the request the fault ends
  };
  const std::vector<Fault> faults = {
      {editor(R"({"jsonrpc":"2.0","id":7,"result":{"t":)", {ended("7", malformed)}), "7"},
      {editor(R"({"jsonrpc":"2.0","result":1e400,"id":"s"})", {ended(R"("s")", malformed)}), R"("s")"},
      {editor(R"({"jsonrpc":"2.0","id":7,"result":)" + std::string(64, '[') + std::string(64, ']') + "}",
              {ended("7", malformed)}),
       "7"},
      {editorTooLong(R"({"jsonrpc":"2.0","id":7,"result":{"t":")" + bulk + "\"}}", {ended("7", tooLong)}), "7"},
      {editorTooLong(R"({"jsonrpc":"2.0","result":{"t":")" + bulk + R"("},"id":"s"})", {ended(R"("s")", tooLong)}),
       R"("s")"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.step.arg.substr(0, 60));
    MCPBridgeCore core(hello, testManifest());
    const std::string real = result(fault.id, "{}");
    const std::string cleaned = "{\"jsonrpc\":\"2.0\",\"id\":" + fault.id + ",\"id\":0,\"result\":{}}";
    run(core, {
                  client(call("7", "draw"), {}, {}, true),
                  client(call(R"("s")", "draw")),
                  connected({hello, call("7", "draw"), call(R"("s")", "draw")}),
                  fault.step,
                  editor(real),     // the real answer: dropped
                  editor(cleaned),  // however it is written
                  editorTooLong(real),
                  // The client may use the id again; that request is answered.
                  client(call(fault.id, "draw"), {}, {call(fault.id, "draw")}),
                  editor(real, {real}),
                  editor(real),
              });
    EXPECT_EQ(core.pendingIds().size(), 1U);
  }
  // A new connection owes nothing of the old one's.
  MCPBridgeCore core(hello, testManifest());
  run(core, {
                client(call("7", "draw"), {}, {}, true),
                connected({hello, call("7", "draw")}),
                editor(R"({"jsonrpc":"2.0","id":7,"result":{"t":)", {ended("7", malformed)}),
                lost({}),
                client(call("8", "draw"), {}, {}, true),
                connected({hello, call("8", "draw")}),
                editor(result("7", "{}"), {result("7", "{}")}),
            });
}

// Open ids are bounded by what they hold: past the bound a new request is
// refused at once with its own id, whether it would be sent or queued, and
// an answer makes room again. Ids of 4,000 bytes reach it in a few thousand.
TEST(BridgeCore, RequestsPastTheBoundOnOpenIdsAreRefusedAtOnce) {
  const std::string refusal =
      "Too many requests are waiting for VEMO's answers; wait for some to finish before sending more.";
  auto idOf = [](size_t n) { return "\"" + std::string(4000, 'k') + std::to_string(n) + "\""; };
  for (const bool connect : {true, false}) {
    SCOPED_TRACE(connect ? "sent" : "queued");
    MCPBridgeCore core(hello, testManifest());
    core.onClientMessage(call(idOf(0), "draw"));
    if (connect) core.onConnected();
    size_t n = 1;
    for (; n <= MCPBridgeCore::maxOpenIdBytes / 4000; ++n) {
      const BridgeOutputs& out = core.onClientMessage(call(idOf(n), "draw"));
      if (!out.toClient.empty()) break;
      ASSERT_EQ(out.toEditor.size(), connect ? 1U : 0U);
    }
    ASSERT_LE(n, MCPBridgeCore::maxOpenIdBytes / 4000) << "no request refused";
    EXPECT_GT(n, MCPBridgeCore::maxOpenIdBytes / 8000) << "refused long before the bound";
    auto refused = [&](size_t k) {
      return R"({"jsonrpc":"2.0","id":)" + idOf(k) + R"(,"error":{"code":-32603,"message":")" + refusal + "\"}}";
    };
    run(core, {client(call(idOf(n), "draw"), {refused(n)})});
    if (connect) {
      // An id already open adds nothing.
      run(core, {client(call(idOf(1), "draw"), {}, {call(idOf(1), "draw")})});
    } else {
      run(core, {client(call(idOf(1), "draw"), {refused(1)})});
      EXPECT_EQ(core.onConnected().toEditor.size(), n + 1);  // the hello and every request admitted
    }
    run(core, {editor(result(idOf(0), "{}"), {result(idOf(0), "{}")}),
               client(call(idOf(n), "draw"), {}, {call(idOf(n), "draw")})});
    EXPECT_EQ(core.onEditorLost().toClient.size(), n);
  }
  // A request whose id alone is over the bound still goes when nothing waits.
  MCPBridgeCore core(hello, testManifest());
  const std::string huge = "\"" + std::string(MCPBridgeCore::maxOpenIdBytes, 'h') + "\"";
  run(core, {client(call(huge, "draw"), {}, {}, true)});
  EXPECT_EQ(core.pendingMessages().size(), 1U);
}

// A line that would take more than its memory bound to read is one too
// long, from either side: the client's is refused with its id and goes
// nowhere; the editor's answer is ended with the message-limit error. The
// escape makes the scan leave both to the parser.
TEST(BridgeCore, LinesTooLargeToReadAreTreatedAsTooLong) {
  std::string tiny = "[";
  for (int i = 0; i < 2'000'000; ++i) tiny += "0,";
  tiny.back() = ']';
  const std::string args = R"({"t":"\u0041","a":)" + tiny + "}";
  const std::string tooLong = "VEMO's answer exceeded the message limit of 67108864 bytes and was dropped.";
  const std::string refused = R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Message too long"}})";
  MCPBridgeCore core(hello, testManifest());
  run(core, {
                client(call("4", "draw", args), {refused}),
                client(call("5", "draw"), {}, {}, true),
                connected({hello, call("5", "draw")}),
                client(call("4", "draw", args), {refused}),
                editor(result("5", args),
                       {R"({"jsonrpc":"2.0","id":5,"error":{"code":-32603,"message":")" + tooLong + "\"}}"}),
                lost({}),
            });
}

TEST(BridgeCore, OverlongAndUnparsableClientLines) {
  MCPBridgeCore core(hello, testManifest());
  run(core, {
                {Entry::TooLong,
                 "{",
                 {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Message too long"}})"},
                 {},
                 false},
                // Not JSON: answered as the engine answers it, starting nothing.
                client("{\"id\":1,", {parseError}),
                client(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", {result("2", "{}")}),
            });
  EXPECT_TRUE(core.pendingIds().empty());
  EXPECT_EQ(core.editorState(), MCPBridgeCore::NotConnected);
}

// While no editor is connected, lines that hold no request for it are
// answered as the engine answers them, or dropped, and start nothing; with
// or without a manifest. Once connected, everything not answered locally
// is forwarded as it is.
TEST(BridgeCore, LinesWithoutARequestStartNothingWhileNotConnected) {
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  const std::string roots = R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})";
  const std::string response = R"({"jsonrpc":"2.0","id":6,"result":{}})";
  const std::string badUtf8Id = "{\"jsonrpc\":\"2.0\",\"id\":\"\xC3(\",\"method\":\"tools/call\"}";
  const std::string nullIdCall = R"({"jsonrpc":"2.0","id":null,"method":"tools/call"})";
  for (const bool withManifest : {true, false}) {
    SCOPED_TRACE(withManifest ? "with a manifest" : "without a manifest");
    MCPBridgeCore core(hello, withManifest ? std::optional<MCPManifest>(testManifest()) : std::nullopt);
    testing::RecordingDebugSink debug;
    run(core,
        {
            client("not json", {parseError}),
            client(badUtf8Id, {parseError}),  // the engine's validation: no raw id echoed
            client(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", {invalidRequest("null")}),
            client(deep,
                   {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Message nested too deeply"}})"}),
            client(nullIdCall, {invalidRequest("null")}),
            client(response),  // a stray response: dropped
            client(roots),     // nothing under way: dropped
            client(call("1", "draw"), {}, {}, true),
            client(roots),  // joins the queue behind the call
            client("[]", {invalidRequest("null")}),
            connected({hello, call("1", "draw"), roots}),
            // Connected: the editor sees the lines and answers them.
            client("not json", {}, {"not json"}),
            client(roots, {}, {roots}),
            client(response, {}, {response}),
        });
    EXPECT_EQ(debug.messages,
              (std::vector<std::string>{"Dropped a response from the client while VEMO is not connected",
                                        "Dropped a notification notifications/roots/list_changed from the client "
                                        "while VEMO is not connected"}));
    EXPECT_EQ(core.pendingIds(), (std::set<std::string>{"1"}));
  }
}

// A request whose id holds ill-formed UTF-8 is unparsable to the engine, so
// it is never tracked: the editor's parse error is its one answer, and a
// lost editor owes it nothing.
TEST(BridgeCore, IllFormedIdIsNeverTrackedOrEchoed) {
  const std::string badUtf8Id = "{\"jsonrpc\":\"2.0\",\"id\":\"\xC3(\",\"method\":\"tools/call\"}";
  MCPBridgeCore core(hello, testManifest());
  run(core, {
                client(call("1", "draw"), {}, {}, true),
                connected({hello, call("1", "draw")}),
                client(badUtf8Id, {}, {badUtf8Id}),
                editor(parseError, {parseError}),
                lost({lostReply("1")}),
            });
}

TEST(BridgeCore, ReplayIsCompactWithTheReplayIdLast) {
  const std::string pretty =
      "{ \"id\" : \"c1\",\n  \"jsonrpc\": \"2.0\", \"method\": \"initialize\",\n  \"params\": { \"n\": 1.50 } }";
  MCPBridgeCore core(hello, testManifest());
  run(core,
      {
          client(pretty,
                 {R"({"jsonrpc":"2.0","id":"c1","result":{"protocolVersion":"2025-11-25",)"
                  R"("capabilities":{"tools":{},"resources":{}},"serverInfo":{"name":"vemo","version":"4.6"}}})"}),
          client(call("2", "draw"), {}, {}, true),
          connected({hello, R"({"jsonrpc":"2.0","method":"initialize","params":{"n":1.5},"id":"vemo-bridge-replay"})",
                     initNote, call("2", "draw")}),
      });
  EXPECT_TRUE(core.initialized());
}

TEST(BridgeCore, ReplayCarriesOneIdAndEachNameOnce) {
  // The engine reads the first of repeated names; the replay carries just
  // that one, so the editor cannot act on another, and no client id at all.
  const std::string repeated =
      R"({"jsonrpc":"2.0","id":8,"method":"initialize","params":{"a":1,"a":2,"n":0.30000000000000004},"id":9,)"
      R"("params":{}})";
  MCPBridgeCore core(hello, testManifest());
  run(core,
      {
          client(repeated,
                 {R"({"jsonrpc":"2.0","id":8,"result":{"protocolVersion":"2025-11-25",)"
                  R"("capabilities":{"tools":{},"resources":{}},"serverInfo":{"name":"vemo","version":"4.6"}}})"}),
          client(call("2", "draw"), {}, {}, true),
          connected({hello,
                     R"({"jsonrpc":"2.0","method":"initialize","params":{"a":1,"n":0.30000000000000004},)"
                     R"("id":"vemo-bridge-replay"})",
                     initNote, call("2", "draw")}),
      });
}

TEST(BridgeCore, ReplayAnswerDroppedButClientsOwnReplayIdAnswered) {
  // A client may itself pick the id "vemo-bridge-replay". Its answer must not
  // be mistaken for the answer to the replay, or the client waits forever.
  const std::string own = call(R"("vemo-bridge-replay")", "draw");
  const std::string ownAnswer = R"({"jsonrpc":"2.0","id":"vemo-bridge-replay","result":{"n":2}})";
  MCPBridgeCore core(hello, testManifest());
  run(core, {
                client(initialize, {initializeAnswer}), client(own, {}, {}, true),
                connected({hello, replayed, initNote, own}),
                editor(replayAnswer),  // the first one answers the replay
                editor(ownAnswer, {ownAnswer}),
                editor(ownAnswer),  // nobody waits for it any more
            });
  EXPECT_TRUE(core.pendingIds().empty());

  MCPBridgeCore fresh(hello, std::nullopt);
  run(fresh, {
                 client(own, {}, {}, true),
                 connected({hello, own}),  // no session yet, so no replay
                 editor(ownAnswer, {ownAnswer}),
             });
}

TEST(BridgeCore, NewInitializeBeforeReconnectIsForwardedNotReplayed) {
  const std::string init9 = R"({"jsonrpc":"2.0","id":9,"method":"initialize"})";
  MCPBridgeCore core(hello, std::nullopt);
  run(core, {
                client(initialize, {}, {}, true),
                connected({hello, initialize}),
                lost({lostReply("1")}),
                client(init9, {}, {}, true),
                connected({hello, init9}),
                editor(R"({"jsonrpc":"2.0","id":9,"result":{}})", {R"({"jsonrpc":"2.0","id":9,"result":{}})"}),
                lost({}),
                client(call("3", "draw"), {}, {}, true),
                connected({hello, R"({"jsonrpc":"2.0","method":"initialize","id":"vemo-bridge-replay"})", initNote,
                           call("3", "draw")}),
            });
}

TEST(BridgeCore, ReplayCarriesNoIdButTheReplayId) {
  // Every reader here takes the first of repeated members, the editor too:
  // a client id left behind in the replay would be answered, and that
  // answer passed to the client as a second reply to its initialize.
  const std::string twoIds = R"({"jsonrpc":"2.0","id":1,"method":"initialize","id":"x"})";
  MCPBridgeCore core(hello, std::nullopt);
  run(core, {
                client(twoIds, {}, {}, true),
                connected({hello, twoIds}),
                editor(R"({"jsonrpc":"2.0","id":1,"result":{}})", {R"({"jsonrpc":"2.0","id":1,"result":{}})"}),
                lost({}),
                client(call("3", "draw"), {}, {}, true),
                connected({hello, R"({"jsonrpc":"2.0","method":"initialize","id":"vemo-bridge-replay"})", initNote,
                           call("3", "draw")}),
            });
}

// A client's line as the core reads it to route it. A "method" that is not
// a string leaves an id that answers nothing here; the intake refuses such a
// line, and an editor's line of that kind is no answer (judgeEditorLine).
TEST(ClassifyClientMessage, ReadsIdMethodAndCancelledId) {
  struct Case {
    std::string text;
    bool isRequest, isResponse;
    std::string id, method, cancelledId;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", true, false, "7", "ping", ""},
      {R"({"id":"abc","method":"x"})", true, false, R"("abc")", "x", ""},
      {R"({"id":1e2,"result":{}})", false, true, "100.0", "", ""},
      {R"({"id":-0.5,"error":{}})", false, true, "-0.5", "", ""},
      {R"({"id":null,"method":"m"})", false, false, "", "m", ""},
      {R"({"id":true,"result":1})", false, false, "", "", ""},
      {R"({"id":[1],"method":"m"})", false, false, "", "m", ""},
      {R"({"id":1,"method":5})", false, true, "1", "", ""},
      {R"({"method":"n"})", false, false, "", "n", ""},
      {R"({"id":"a","id":"b","method":"m"})", true, false, R"("a")", "m", ""},
      {R"({"method":"notifications/cancelled","params":{"requestId":"r1"}})", false, false, "",
       "notifications/cancelled", R"("r1")"},
      {R"({"method":"notifications/cancelled","params":{"requestId":12}})", false, false, "", "notifications/cancelled",
       "12"},
      {R"({"method":"notifications/cancelled","params":{"requestId":{}}})", false, false, "", "notifications/cancelled",
       ""},
      {R"({"method":"notifications/cancelled","params":[1]})", false, false, "", "notifications/cancelled", ""},
      {R"({"method":"other","params":{"requestId":3}})", false, false, "", "other", ""},
      {R"({"id":"\u00e9","method":"m"})", true, false, "\"\xC3\xA9\"", "m", ""},
      {"{\"id\":\"\xC3(\",\"method\":\"m\"}", false, false, "", "", ""},  // ill-formed UTF-8: unreadable
      {R"([{"id":1,"method":"m"}])", false, false, "", "", ""},
      {R"({"id":1,"method":"m"} x)", false, false, "", "", ""},
      {"", false, false, "", "", ""},
      {std::string("{\"id\":1,\"method\":\"m\"}\0junk", 26), true, false, "1", "m", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MessageInfo info = classifyClientMessage(c.text);
    EXPECT_EQ(info.isRequest, c.isRequest);
    EXPECT_EQ(info.isResponse, c.isResponse);
    EXPECT_EQ(info.id, c.id);
    EXPECT_EQ(info.method, c.method);
    EXPECT_EQ(info.cancelledId, c.cancelledId);
  }
}

TEST(IsLocalMethod, ExactlyTheTenSessionAndListingMethods) {
  for (const char* m :
       {"initialize", "notifications/initialized", "ping", "server/discover", "tools/list", "prompts/list",
        "prompts/get", "resources/list", "resources/read", "resources/templates/list"}) {
    EXPECT_TRUE(isLocalMethod(m)) << m;
  }
  for (const char* m : {"tools/call", "", "Ping", "tools/list ", "notifications/cancelled", "resources/subscribe"}) {
    EXPECT_FALSE(isLocalMethod(m)) << m;
  }
}

}  // namespace
}  // namespace vemo
