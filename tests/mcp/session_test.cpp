// Session requests and per-request metadata: the exact result of "initialize",
// "server/discover" and "ping" in both styles, and the metadata errors.
#include "mcp/session.h"
#include "mcp/test_doubles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemo {
namespace {

using testing::EngineHarness;

// Carries a title, instructions, one prompt and one resource, so the replies built from it show
// every optional part: the prompts and resources capabilities, the title and the instructions.
MCPServerInfo fullInfo() {
  MCPServerInfo info;
  info.name = "vemo";
  info.title = "VEMO Icons";
  info.version = "4.6";
  info.instructions = "Use the tools.";
  info.prompts.push_back({"p", "", "", {}, "x"});
  info.resources.push_back({"vemo://r", "r", "", "", "", "text"});
  return info;
}

// Name and version only, so replies omit the title, the instructions and every capability but
// tools.
MCPServerInfo bareInfo() {
  MCPServerInfo info;
  info.name = "vemo";
  info.version = "4.6";
  return info;
}

// The part of an initialize result after protocolVersion for fullInfo; comparisons are on exact
// text, so key order matters here.
const std::string kFullInit =
    R"("capabilities":{"tools":{},"prompts":{},"resources":{}},"serverInfo":{"name":"vemo","title":"VEMO Icons","version":"4.6"},"instructions":"Use the tools.")";
// Appended to results answered in per-request mode and to every server/discover result; it places
// serverInfo under _meta.
const std::string kServerMeta =
    R"("resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":{"name":"vemo","title":"VEMO Icons","version":"4.6"}})";
// Params _meta that puts a request in per-request mode: the per-request version plus a
// capabilities object, which must both be present.
const std::string kPerRequestMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

// The id goes in as raw JSON text, so a string id is passed with its quotes, as
// InitializeWithoutParams does with R"("i")".
std::string initReply(const char* id, const char* version) {
  return std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"result":{"protocolVersion":")" + version + "\"," +
         kFullInit + "}}";
}

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SessionTest : public ::testing::TestWithParam<Case> {};

// Each row gets a fresh harness over fullInfo and expects exactly one reply.
TEST_P(SessionTest, RepliesExactly) {
  EngineHarness h(fullInfo());
  EXPECT_EQ(h.feed(GetParam().in), std::vector<std::string>{GetParam().out});
}

// Initialize echoes 2025-06-18 or 2025-03-26 when asked and otherwise, including for the
// per-request version or a number, answers 2025-11-25. A ping whose _meta names a classic version,
// is not an object, or is empty gets a plain result. In per-request mode results gain kServerMeta.
// A non-string version or a missing capabilities object is -32602, and an unknown version is
// -32022 with the supported list, checked before the method is looked up and echoing the requested
// text with its escapes.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionTest,
    ::testing::Values(
        Case{"InitializeAcceptedVersion",
             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
             initReply("1", "2025-06-18")},
        Case{
            "InitializeOldestVersion",
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{}}})",
            initReply("1", "2025-03-26")},
        Case{"InitializeUnknownVersion",
             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
             initReply("1", "2025-11-25")},
        Case{"InitializePerRequestVersionIsNotAnAnswer",
             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2026-07-28"}})",
             initReply("1", "2025-11-25")},
        Case{"InitializeVersionNumber",
             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":3}})",
             initReply("1", "2025-11-25")},
        Case{"InitializeWithoutParams", R"({"jsonrpc":"2.0","id":"i","method":"initialize"})",
             initReply(R"("i")", "2025-11-25")},
        Case{"InitializePerRequestMode",
             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)" + kPerRequestMeta + "}}",
             R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-11-25",)" + kFullInit + "," + kServerMeta +
                 "}}"},
        Case{
            "DiscoverClassic", R"({"jsonrpc":"2.0","id":2,"method":"server/discover"})",
            R"({"jsonrpc":"2.0","id":2,"result":{"supportedVersions":["2026-07-28","2025-11-25","2025-06-18","2025-03-26"],"capabilities":{"tools":{},"prompts":{},"resources":{}},"instructions":"Use the tools.","ttlMs":0,"cacheScope":"private",)" +
                kServerMeta + "}}"},
        Case{"PingPerRequest", R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{)" + kPerRequestMeta + "}}",
             R"({"jsonrpc":"2.0","id":3,"result":{)" + kServerMeta + "}}"},
        Case{
            "PingDeclaringClassicVersion",
            R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-03-26"}}})",
            R"({"jsonrpc":"2.0","id":3,"result":{}})"},
        Case{"MetaNotAnObject", R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"_meta":"2026-07-28"}})",
             R"({"jsonrpc":"2.0","id":3,"result":{}})"},
        Case{"MetaEmpty", R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"_meta":{}}})",
             R"({"jsonrpc":"2.0","id":3,"result":{}})"},
        Case{
            "VersionNotString",
            R"({"jsonrpc":"2.0","id":4,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":20260728}}})",
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"io.modelcontextprotocol/protocolVersion must be a string"}})"},
        Case{
            "PerRequestWithoutCapabilities",
            R"({"jsonrpc":"2.0","id":4,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"io.modelcontextprotocol/clientCapabilities must be an object"}})"},
        Case{
            "PerRequestCapabilitiesArray",
            R"({"jsonrpc":"2.0","id":4,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":[]}}})",
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"io.modelcontextprotocol/clientCapabilities must be an object"}})"},
        Case{
            "UnsupportedVersion",
            R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"1999-01-01"}}})",
            R"({"jsonrpc":"2.0","id":5,"error":{"code":-32022,"message":"Unsupported protocol version","data":{"supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26"],"requested":"1999-01-01"}}})"},
        Case{
            "UnsupportedVersionWinsOverUnknownMethod",
            R"({"jsonrpc":"2.0","id":5,"method":"no/such","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"1999-01-01"}}})",
            R"({"jsonrpc":"2.0","id":5,"error":{"code":-32022,"message":"Unsupported protocol version","data":{"supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26"],"requested":"1999-01-01"}}})"},
        Case{
            "RequestedVersionEscapesKept",
            R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"a\"\u0001"}}})",
            R"({"jsonrpc":"2.0","id":5,"error":{"code":-32022,"message":"Unsupported protocol version","data":{"supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26"],"requested":"a\"\u0001"}}})"}),
    [](const ::testing::TestParamInfo<Case>& paramInfo) { return std::string(paramInfo.param.name); });

// With no prompts, resources, title or instructions the replies drop each of them, while
// server/discover still adds ttlMs, cacheScope, resultType and the server meta.
TEST(Session, BareServerAnnouncesToolsOnlyAndNoTitle) {
  EngineHarness h(bareInfo());
  EXPECT_EQ(
      h.feed(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"),
      std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{}},"serverInfo":{"name":"vemo","version":"4.6"}}})"});
  EXPECT_EQ(
      h.feed(R"({"jsonrpc":"2.0","id":2,"method":"server/discover"})"),
      std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":2,"result":{"supportedVersions":["2026-07-28","2025-11-25","2025-06-18","2025-03-26"],"capabilities":{"tools":{}},"ttlMs":0,"cacheScope":"private","resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":{"name":"vemo","version":"4.6"}}}})"});
}

// A single prompt is enough to add the prompts key; tools is present even with no tools, and
// resources stays out while that list is empty.
TEST(Session, OnePromptAddsPromptsCapability) {
  MCPServerInfo info = bareInfo();
  info.prompts.push_back({"p", "", "", {}, "x"});
  JsonDocument doc;
  EXPECT_EQ(jsonToString(capabilitiesJson(info, doc.GetAllocator())), R"({"tools":{},"prompts":{}})");
}

// A second initialize is answered again, identically, rather than refused.
TEST(Session, InitializeRepeatsIdentically) {
  EngineHarness h(fullInfo());
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
  const auto replies = h.feed({init, init});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], replies[1]);
}

// Nothing waits for initialize: the listing is served at once, and the provider's empty tools
// vector gives an empty array.
TEST(Session, ListingBeforeInitializeIsServed) {
  EngineHarness h(fullInfo());
  EXPECT_EQ(h.feed(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"),
            std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})"});
}

// readRequestMeta reports true only for the per-request version with a capabilities object, false
// for no params or a classic version such as 2025-11-25, and throws for an unknown version; each
// call looks at its own params alone.
TEST(Session, ReadRequestMetaJudgesEachRequestAlone) {
  JsonDocument params;
  jsonParse(
      params,
      R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{"x":1}}})");
  EXPECT_TRUE(readRequestMeta(&params));
  EXPECT_FALSE(readRequestMeta(nullptr));
  // Parsing again into the same document replaces its content, so each check sees only the new
  // params.
  jsonParse(params, R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25"}})");
  EXPECT_FALSE(readRequestMeta(&params));
  // Versions compare byte for byte.
  jsonParse(params, R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25 "}})");
  // The trailing space makes the text differ from every supported version, so the call throws
  // -32022 and the data echoes the text with its space.
  try {
    readRequestMeta(&params);
    // Reached only when readRequestMeta returns instead of throwing.
    FAIL() << "no error";
  } catch (const RequestError& e) {
    EXPECT_EQ(e.code, -32022);
    // Stops here when no data was attached, before it is dereferenced.
    ASSERT_TRUE(e.data);
    EXPECT_EQ(jsonToString(*e.data),
              R"({"supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26"],"requested":"2025-11-25 "})");
  }
}

}  // namespace
}  // namespace vemo
