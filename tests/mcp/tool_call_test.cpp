// Tool calls: every registered call is answered exactly once, whatever the
// provider does with it, unless it was cancelled or its server went first.
#include "mcp/test_doubles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemo {
namespace {

using testing::doneResult;
using testing::EngineHarness;
using Mode = testing::FakeProvider::Mode;
using Lines = std::vector<std::string>;

// Builds a tools/call for echo with the id as raw JSON text; extra goes inside params after name
// and must start with a comma, so call("1", R"(,"arguments":[1])") gives params
// {"name":"echo","arguments":[1]}.
std::string call(const std::string& id, const std::string& extra = "") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":"echo")" + extra + "}}";
}

// requestId is raw JSON text too, so cancel("7") and cancel("\"7\"") name different calls.
std::string cancel(const std::string& requestId) {
  return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + requestId +
         R"(,"reason":"user"}})";
}

// The reply a completed call produces: one text item and the isError flag. text is inserted
// without escaping, so it must hold no quote or backslash.
std::string toolText(const std::string& id, const std::string& text, bool isError) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"content":[{"type":"text","text":")" + text +
         R"("}],"isError":)" + (isError ? "true" : "false") + "}}";
}

// The reply to a call completed with the default doneResult("echo").
std::string done(const std::string& id) { return toolText(id, "echo done", false); }

// A JSON-RPC error reply, for requests refused before a call exists or results that cannot be
// written.
std::string rpcError(const std::string& id, int code, const std::string& message) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
         message + "\"}}";
}

// One table row: the provider mode, the lines fed in order and the exact replies expected.
struct Case {
  const char* name;
  Mode mode;
  Lines in;
  Lines out;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ToolCallTest : public ::testing::TestWithParam<Case> {};

TEST_P(ToolCallTest, RepliesExactly) {
  EngineHarness h;
  h.provider.mode = GetParam().mode;
  EXPECT_EQ(h.feed(GetParam().in), GetParam().out);
  // Outside Later mode no call may stay registered once the lines are handled; in Later mode the
  // provider still holds them.
  EXPECT_TRUE(h.server->callsInFlight().empty() || GetParam().mode == Mode::Later);
}

// Each registered call gets exactly one reply: a second completion is ignored, a throw before
// completing becomes a tool result flagged isError rather than an RPC error, a throw after
// completing changes nothing, and a dropped call is reported as abandoned. A bad name, unknown
// tool (names compare case-sensitively) or bad arguments is -32602. Duplicate ids are refused only
// while a call is in flight, 5 and "5" differ, and other methods ignore in-flight ids. A _meta
// error comes before any tool check.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolCallTest,
    ::testing::Values(
        Case{"CompletesNow", Mode::CompleteNow, {call("1")}, {done("1")}},
        Case{"CompletesTwiceRepliesOnce", Mode::CompleteTwice, {call("1")}, {done("1")}},
        Case{"ThrowsBeforeCompleting",
             Mode::ThrowBeforeComplete,
             {call("\"t\"")},
             {toolText("\"t\"", "Internal error: boom", true)}},
        Case{"ThrowsAfterCompleting", Mode::ThrowAfterComplete, {call("1")}, {done("1")}},
        Case{"DropsTheCall", Mode::Drop, {call("1")}, {toolText("1", "Internal error: the call was abandoned.", true)}},
        Case{"NameMissing",
             Mode::CompleteNow,
             {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})"},
             {rpcError("1", -32602, "name must be a string")}},
        Case{"NoParams",
             Mode::CompleteNow,
             {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})"},
             {rpcError("1", -32602, "name must be a string")}},
        Case{"NameNotString",
             Mode::CompleteNow,
             {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":1}})"},
             {rpcError("1", -32602, "name must be a string")}},
        Case{"UnknownTool",
             Mode::CompleteNow,
             {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"Echo"}})"},
             {rpcError("1", -32602, "Unknown tool: Echo")}},
        Case{"ArgumentsNotObject",
             Mode::CompleteNow,
             {call("1", R"(,"arguments":[1])")},
             {rpcError("1", -32602, "arguments must be an object")}},
        Case{"ArgumentsNull",
             Mode::CompleteNow,
             {call("1", R"(,"arguments":null)")},
             {rpcError("1", -32602, "arguments must be an object")}},
        Case{"SameIdAfterCompletionIsFine", Mode::CompleteNow, {call("1"), call("1")}, {done("1"), done("1")}},
        Case{"DuplicateWhileInFlight",
             Mode::Later,
             {call("5"), call("5")},
             {rpcError("5", -32600, "Duplicate request id")}},
        Case{"NumberAndStringIdsDiffer", Mode::Later, {call("5"), call("\"5\"")}, {}},
        Case{"OtherRequestsReuseIdsFreely",
             Mode::Later,
             {call("5"), R"({"jsonrpc":"2.0","id":5,"method":"ping"})"},
             {R"({"jsonrpc":"2.0","id":5,"result":{}})"}},
        Case{"CancelUnknownIdIsIgnored", Mode::CompleteNow, {cancel("99"), call("1")}, {done("1")}},
        Case{"CancelWithoutParamsIsIgnored",
             Mode::CompleteNow,
             {R"({"jsonrpc":"2.0","method":"notifications/cancelled"})"},
             {}},
        Case{
            "PerRequestCall",
            Mode::CompleteNow,
            {call(
                "1",
                R"(,"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})")},
            {R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"echo done"}],"isError":false,"resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":{"name":"","version":""}}}})"}},
        Case{
            "MetaErrorBeforeToolChecks",
            Mode::CompleteNow,
            {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":5}}})"},
            {rpcError("1", -32602, "io.modelcontextprotocol/protocolVersion must be a string")}}),
    [](const ::testing::TestParamInfo<Case>& paramInfo) { return std::string(paramInfo.param.name); });

// A provider that completes inside callTool gets its reply sent before handleMessage returns, so
// sent holds it without a take, and the id is freed at once.
TEST(ToolCall, CompletesInsideCallToolBeforeHandleMessageReturns) {
  EngineHarness h;
  h.server->handleMessage(call("1"));
  EXPECT_EQ(h.channel.sent, Lines{done("1")});
  EXPECT_TRUE(h.server->callsInFlight().empty());
}

// The in-flight key is the id's JSON text, quotes included; a second call with it is refused while
// held, and completing the held call sends the reply and frees the key for reuse.
TEST(ToolCall, LaterCompletionRepliesThenFreesTheId) {
  EngineHarness h;
  h.provider.mode = Mode::Later;
  EXPECT_EQ(h.feed(call("\"a\"")), Lines{});
  ASSERT_EQ(h.server->callsInFlight().size(), 1u);
  EXPECT_EQ(h.server->callsInFlight().begin()->first, "\"a\"");
  EXPECT_EQ(h.feed(call("\"a\"")), Lines{rpcError("\"a\"", -32600, "Duplicate request id")});

  h.provider.completeHeld(doneResult("echo"));
  EXPECT_EQ(h.channel.take(), Lines{done("\"a\"")});
  EXPECT_TRUE(h.server->callsInFlight().empty());

  h.feed(call("\"a\""));
  EXPECT_EQ(h.server->callsInFlight().size(), 1u);
}

// The engine keeps calls only weakly, so dropping the provider's last pointer is enough to produce
// the abandoned reply and free the id.
TEST(ToolCall, HeldCallDroppedLaterIsAbandoned) {
  EngineHarness h;
  h.provider.mode = Mode::Later;
  h.feed(call("3"));
  h.provider.held.clear();
  EXPECT_EQ(h.channel.take(), Lines{toolText("3", "Internal error: the call was abandoned.", true)});
  EXPECT_TRUE(h.server->callsInFlight().empty());
}

// Cancelling runs the hook once and clears it, so a repeated cancel does nothing more. The
// cancelled call keeps its id until it completes, and its completion sends nothing.
TEST(ToolCall, CancelledCallIsNeverAnsweredAndItsIdIsFreedOnCompletion) {
  EngineHarness h;
  h.provider.mode = Mode::Later;
  int hookRuns = 0;
  h.feed(call("7"));
  h.provider.held.front()->onCancel = [&] { ++hookRuns; };

  EXPECT_EQ(h.feed({cancel("7"), cancel("7")}), Lines{});
  EXPECT_EQ(hookRuns, 1);
  EXPECT_TRUE(h.provider.held.front()->cancelled);
  EXPECT_FALSE(h.provider.held.front()->onCancel);
  // Still in flight until it completes.
  EXPECT_EQ(h.feed(call("7")), Lines{rpcError("7", -32600, "Duplicate request id")});

  h.provider.completeHeld(doneResult("echo"));
  EXPECT_EQ(h.channel.take(), Lines{});
  EXPECT_TRUE(h.server->callsInFlight().empty());
  h.provider.mode = Mode::CompleteNow;
  EXPECT_EQ(h.feed(call("7")), Lines{done("7")});
}

// A call abandoned inside its own cancel hook sends no reply and still leaves the in-flight set.
TEST(ToolCall, CancelledThenAbandonedSendsNothing) {
  EngineHarness h;
  h.provider.mode = Mode::Later;
  h.feed(call("7"));
  // The hook lets go of the call: it is abandoned while cancelled.
  h.provider.held.front()->onCancel = [&] { h.provider.held.clear(); };
  EXPECT_EQ(h.feed(cancel("7")), Lines{});
  EXPECT_TRUE(h.server->callsInFlight().empty());
}

// The hook may complete the call re-entrantly; being cancelled, it sends nothing and its id is
// freed.
TEST(ToolCall, CancelHookMayCompleteTheCall) {
  EngineHarness h;
  h.provider.mode = Mode::Later;
  h.feed(call("7"));
  h.provider.held.front()->onCancel = [&] { h.provider.completeHeld(doneResult("echo")); };
  EXPECT_EQ(h.feed(cancel("7")), Lines{});
  EXPECT_TRUE(h.server->callsInFlight().empty());
}

// Cancels match on the id's JSON text, so a string "7", 7.0 and null leave numeric 7 untouched and
// it is answered normally.
TEST(ToolCall, CancelMatchesIdTextExactly) {
  EngineHarness h;
  h.provider.mode = Mode::Later;
  h.feed(call("7"));
  EXPECT_EQ(h.feed({cancel("\"7\""), cancel("7.0"), cancel("null")}), Lines{});
  EXPECT_FALSE(h.provider.held.front()->cancelled);
  h.provider.completeHeld(doneResult("echo"));
  EXPECT_EQ(h.channel.take(), Lines{done("7")});
}

// A cancel with an unsupported version in _meta still cancels and gets no error, since the version
// check is not applied to it.
TEST(ToolCall, CancelSkipsTheVersionCheck) {
  EngineHarness h;
  h.provider.mode = Mode::Later;
  h.feed(call("7"));
  EXPECT_EQ(
      h.feed(
          R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7,"_meta":{"io.modelcontextprotocol/protocolVersion":"1999-01-01"}}})"),
      Lines{});
  EXPECT_TRUE(h.provider.held.front()->cancelled);
}

// Unlike a provider throw, a structuredContent that will not parse is an RPC error under -32603,
// not a tool result, and the id is still freed.
TEST(ToolCall, StructuredContentThatIsNotJsonIsAnInternalError) {
  EngineHarness h;
  MCPToolResult bad;
  bad.structuredContent = "{oops";
  h.provider.result = bad;
  EXPECT_EQ(h.feed(call("\"s\"")), Lines{rpcError("\"s\"", -32603, "Invalid JSON in structuredContent")});
  EXPECT_TRUE(h.server->callsInFlight().empty());
}

// Once the server is gone, neither a late completion nor an abandonment sends anything; the
// channel, declared before the server, outlives it.
TEST(ToolCall, ServerDestroyedFirstThenLaterCompleteSendsNothing) {
  EngineHarness h;
  h.provider.mode = Mode::Later;
  h.feed({call("1"), call("2")});
  h.server.reset();
  h.provider.completeHeld(doneResult("echo"));  // completed after the server is gone
  h.provider.held.clear();                      // abandoned after the server is gone
  EXPECT_EQ(h.channel.take(), Lines{});
}

// The id is kept both as JSON and as its text key, absent arguments become {}, and a progressToken
// is kept only when it is a number or a string, an object giving null.
TEST(ToolCall, CallFieldsAreFilledFromTheRequest) {
  EngineHarness h;
  h.provider.mode = Mode::Later;
  h.feed({call("\"x\"", R"(,"arguments":{"a":[1,{"b":null}]},"_meta":{"progressToken":12})"), call("2"),
          call("3", R"(,"_meta":{"progressToken":{"t":1}})"), call("4", R"(,"_meta":{"progressToken":"tok"})")});
  ASSERT_EQ(h.provider.held.size(), 4u);
  const MCPToolCall& first = *h.provider.held[0];
  EXPECT_EQ(first.toolName, "echo");
  EXPECT_EQ(first.idKey, "\"x\"");
  EXPECT_EQ(jsonToString(first.id), "\"x\"");
  EXPECT_EQ(jsonToString(first.arguments), R"({"a":[1,{"b":null}]})");
  EXPECT_EQ(jsonToString(first.progressToken), "12");
  EXPECT_FALSE(first.perRequestMode);
  EXPECT_FALSE(first.completed);
  EXPECT_EQ(jsonToString(h.provider.held[1]->arguments), "{}");
  EXPECT_TRUE(h.provider.held[1]->progressToken.IsNull());
  EXPECT_TRUE(h.provider.held[2]->progressToken.IsNull());
  EXPECT_EQ(jsonToString(h.provider.held[3]->progressToken), "\"tok\"");
  EXPECT_EQ(h.server->callsInFlight().size(), 4u);
}

// The weak pointer in calls does not count, so a use count of one means the engine holds no strong
// reference.
TEST(ToolCall, EngineKeepsCallsOnlyWeakly) {
  EngineHarness h;
  h.provider.mode = Mode::Later;
  h.feed(call("1"));
  ASSERT_EQ(h.provider.calls.size(), 1u);
  EXPECT_EQ(h.provider.calls[0].use_count(), 1);  // the provider's own pointer only
}

// A call that no server registered can still complete; the flag is set and there is no server to
// reply through.
TEST(ToolCall, UnregisteredCallCompletesSilently) {
  auto orphan = std::make_shared<MCPToolCall>();
  orphan->complete(doneResult("x"));
  EXPECT_TRUE(orphan->completed);
}

}  // namespace
}  // namespace vemo
