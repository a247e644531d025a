// The manifest tool provider: tools by profile, the help tool over the
// manifest's help resources, and which help calls need no editor.
#include "bridge/manifest_tool_provider.h"

#include "mcp/server.h"
#include "support/collecting_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemo {
namespace {

// Builds a descriptor that carries only a name, with every other field empty and "{}" as its input
// schema, because these tests compare tools by name alone.
MCPToolDescriptor tool(const char* name) { return {name, "", "", "{}", "", {}, {}, {}, {}}; }

// Keeps the manifest's order, so comparing the result checks both which tools were listed and
// their order.
std::vector<std::string> names(const std::vector<MCPToolDescriptor>& tools) {
  std::vector<std::string> out;
  for (const MCPToolDescriptor& t : tools) out.push_back(t.name);
  return out;
}

// Listing picks the first profile whose name matches exactly. If no profile matches, it falls back
// to profiles[0]. So "" and "Full" both list "core", and the second "full" profile is never
// listed.
TEST(ManifestToolProvider, ListsTheNamedProfileElseTheFirst) {
  MCPManifest m;
  m.profiles.push_back({"core", {tool("vemo_help"), tool("draw")}});
  m.profiles.push_back({"full", {tool("vemo_help"), tool("draw"), tool("save")}});
  m.profiles.push_back({"full", {tool("other")}});  // names need not be unique: the first wins
  MCPManifestToolProvider provider(&m);
  const std::vector<std::string> core = {"vemo_help", "draw"};
  EXPECT_EQ(names(provider.listTools("full")), (std::vector<std::string>{"vemo_help", "draw", "save"}));
  EXPECT_EQ(names(provider.listTools("core")), core);
  EXPECT_EQ(names(provider.listTools("")), core);
  EXPECT_EQ(names(provider.listTools("Full")), core);
  // Every profile counts for calls, whatever "tools/list" shows.
  EXPECT_TRUE(provider.hasTool("save"));
  // "other" sits only in the shadowed second "full" profile, yet a call may still reach it:
  // hasTool searches every profile, not only the listed one.
  EXPECT_TRUE(provider.hasTool("other"));
  // Tool names match case-sensitively, and an empty name matches nothing.
  EXPECT_FALSE(provider.hasTool("Save"));
  EXPECT_FALSE(provider.hasTool(""));

  // A manifest without profiles lists nothing and has no tools, not even the help tool.
  MCPManifest none;
  MCPManifestToolProvider empty(&none);
  EXPECT_TRUE(empty.listTools("core").empty());
  EXPECT_FALSE(empty.hasTool("vemo_help"));
}

// The wire names follow the enumerators' order, so an enumerator cast to int indexes its own name.
// The same address on each call shows that one stored vector is returned.
TEST(HelpTopics, WireNamesAreTheEnumeratorsInLowerCase) {
  const std::vector<std::string> expected = {
      "overview",  "coordinates", "colors",  "selection_model",    "layers", "icons", "cursors",
      "svg_icons", "formulae",    "recipes", "background_removal", "errors", "fonts", "commands"};
  EXPECT_EQ(helpTopicWireNames(), expected);
  EXPECT_EQ(helpTopicWireNames()[static_cast<int>(HelpTopic::FONTS)], "fonts");
  EXPECT_EQ(&helpTopicWireNames(), &helpTopicWireNames());
}

// Only "vemo_help" can be local, and only the exact topic "fonts" sends it to the editor. A topic
// in another case, with a trailing space, that is not a string, or that is missing, and arguments
// that are not an object, all stay local. Tool names match case-sensitively.
TEST(HelpTopics, LocalHelpCalls) {
  struct Case {
    const char* tool;
    const char* arguments;  // nullptr: no arguments value at all
    bool local;
  };
  const std::vector<Case> cases = {
      {"vemo_help", R"({"topic":"fonts"})", false},  // the font list lives in the editor
      {"vemo_help", R"({"topic":"FONTS"})", true},
      {"vemo_help", R"({"topic":"colors"})", true},
      {"vemo_help", R"({"topic":"commands"})", true},
      {"vemo_help", R"({"topic":"xyz"})", true},
      {"vemo_help", R"({"topic":"fonts "})", true},
      {"vemo_help", R"({"topic":5})", true},
      {"vemo_help", R"({})", true},
      {"vemo_help", R"([])", true},
      {"vemo_help", nullptr, true},
      {"draw", R"({"topic":"colors"})", false},
      {"vemo_Help", nullptr, false},
      {"", nullptr, false},
  };
  for (const Case& c : cases) {
    JsonDocument args;
    // With no text, no document is parsed and null is passed, which stands for a call with no
    // arguments at all.
    if (c.arguments) jsonParse(args, c.arguments);
    EXPECT_EQ(isLocalHelpCall(c.tool, c.arguments ? &args : nullptr), c.local)
        << c.tool << " " << (c.arguments ? c.arguments : "(none)");
  }
}

using testing::CollectingChannel;

// The help tool seen through the engine, as the client sees it.
class HelpCall : public ::testing::Test {
 protected:
  // Two resources share the colors URI, and a third differs from it only in case. These check
  // which duplicate answers and that lookup does not fold case. Only "core" is a profile, so
  // "save" is in none.
  HelpCall() {
    manifest.server.resources.push_back({"vemo://help/overview", "o", "", "", "text/markdown", "Start \"here\"."});
    manifest.server.resources.push_back({"vemo://help/colors", "c", "", "", "text/markdown", "Use #RRGGBB."});
    manifest.server.resources.push_back({"vemo://help/colors", "c2", "", "", "", "second"});
    manifest.server.resources.push_back({"vemo://help/Colors", "C", "", "", "", "Capital."});
    manifest.profiles.push_back({"core", {tool("vemo_help"), tool("draw")}});
  }

  // Each call gets a fresh channel, provider and server, so no state passes between calls. The
  // params are wrapped in a tools/call request with id 1, and exactly one reply is expected.
  std::string callWith(const std::string& params) {
    CollectingChannel channel;
    MCPManifestToolProvider provider(&manifest);
    MCPServer server(channel, provider, manifest.server);
    server.handleMessage(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + params + "}");
    EXPECT_EQ(channel.sent.size(), 1u);
    return channel.sent.empty() ? "" : channel.sent[0];
  }

  static std::string answer(const std::string& topic, const std::string& text) {
    return R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":")" + text +
           R"("}],"structuredContent":{"topic":")" + topic + R"(","text":")" + text +
           R"(","ok":true},"isError":false}})";
  }
  // An unknown topic is a tool result with isError true, not a protocol error. Its code appears
  // both as the prefix of the text and in the structured error.
  static std::string unknown(const std::string& topic) {
    return R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"INVALID_ARGUMENT: Unknown help topic )" +
           topic + R"("}],"structuredContent":{"error":{"code":"INVALID_ARGUMENT","message":"Unknown help topic )" +
           topic + R"("}},"isError":true}})";
  }

  MCPManifest manifest;
};

TEST_F(HelpCall, AnswersFromTheHelpResources) {
  const std::string overview = answer("overview", R"(Start \"here\".)");
  // A missing arguments value, an empty object and a non-string topic all fall back to the
  // overview.
  EXPECT_EQ(callWith(R"({"name":"vemo_help"})"), overview);
  EXPECT_EQ(callWith(R"({"name":"vemo_help","arguments":{}})"), overview);
  EXPECT_EQ(callWith(R"({"name":"vemo_help","arguments":{"topic":5}})"), overview);
  EXPECT_EQ(callWith(R"({"name":"vemo_help","arguments":{"topic":"colors"}})"), answer("colors", "Use #RRGGBB."));
  // Topics are taken as they come: no case folding, and any resource counts.
  EXPECT_EQ(callWith(R"({"name":"vemo_help","arguments":{"topic":"Colors"}})"), answer("Colors", "Capital."));
}

TEST_F(HelpCall, UnknownTopicIsAToolError) {
  // "layers" is a wire topic, but this manifest has no resource for it. Whether a resource exists
  // decides the answer, not the topic list.
  EXPECT_EQ(callWith(R"({"name":"vemo_help","arguments":{"topic":"layers"}})"), unknown("layers"));
  EXPECT_EQ(callWith(R"({"name":"vemo_help","arguments":{"topic":"COLORS"}})"), unknown("COLORS"));
  // An empty string is a topic given, so it is an error and does not fall back to the overview.
  EXPECT_EQ(callWith(R"({"name":"vemo_help","arguments":{"topic":""}})"), unknown(""));
  // "vemo://help/" + "colors/x" must not match by prefix.
  EXPECT_EQ(callWith(R"({"name":"vemo_help","arguments":{"topic":"colors/x"}})"), unknown("colors/x"));
}

TEST_F(HelpCall, IllFormedTopicIsCleanedInTheMessage) {
  // The engine refuses ill-formed UTF-8 from the client, so hand the call to
  // the provider directly, linked to a server that writes its reply.
  CollectingChannel channel;
  MCPManifestToolProvider provider(&manifest);
  MCPServer server(channel, provider, manifest.server);
  // The call is built by hand. Its link points at the server, so the provider's reply reaches the
  // channel through it.
  auto call = std::make_shared<MCPToolCall>();
  call->link = std::make_shared<MCPToolCall::Link>(MCPToolCall::Link{&server});
  call->id.SetInt(1);
  call->toolName = "vemo_help";
  call->arguments.SetObject();
  JsonAllocator& alloc = call->arguments.GetAllocator();
  call->arguments.AddMember("topic", JsonValue("a\xC3(b", alloc), alloc);
  provider.callTool(call);
  // The cleaned message names the ill-formed topic "a\xC3(b" as "ab".
  EXPECT_EQ(channel.sent, std::vector<std::string>{unknown("ab")});
}

// "draw" is in the profile but is not local help, so the provider does not run it and returns a
// tool error without structured content. "save" is in no profile, so the engine refuses the call
// itself with the protocol error -32602.
TEST_F(HelpCall, OtherToolsAreNotRunHere) {
  EXPECT_EQ(
      callWith(R"({"name":"draw"})"),
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Internal error: tool call not forwarded."}],"isError":true}})");
  EXPECT_EQ(callWith(R"({"name":"save"})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Unknown tool: save"}})");
}

}  // namespace
}  // namespace vemo
