// Dispatch, listings and reads of tools, prompts and resources, the tool
// profile taken from the hello, and prompt template expansion.
#include "mcp/listings.h"
#include "mcp/test_doubles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemo {
namespace {

using testing::EngineHarness;

// Catalog shared by the table tests: the third prompt reuses the name "greet", and the second
// resource leaves title, description and MIME type empty to show which keys drop out. Its name and
// version must match kServerMeta.
MCPServerInfo catalogInfo() {
  MCPServerInfo info;
  info.name = "vemo";
  info.version = "4.6";
  // Arguments are {name, description, required}; "mood" has no description and is required, so it
  // is the one prompts/get insists on.
  info.prompts.push_back({"greet",
                          "Greeting",
                          "Says hello",
                          {{"who", "Whom to greet", false}, {"mood", "", true}},
                          "Hello {{who}}, feeling {{mood}}?"});
  info.prompts.push_back({"bare", "", "", {}, "No {{args}} here"});
  // Listed as its own entry, but prompts/get for "greet" returns the first prompt's description
  // and template, so this one is never reached by name.
  info.prompts.push_back({"greet", "", "shadowed", {}, "never used"});
  info.resources.push_back({"vemo://help/a", "a", "Topic A", "About A", "text/markdown", "# A"});
  info.resources.push_back({"vemo://help/b", "b", "", "", "", "plain b"});
  return info;
}

// Builds a request with id 7; params are left out entirely when empty, which is not the same as
// sending an empty object.
std::string request(const std::string& method, const std::string& params = "") {
  std::string text = R"({"jsonrpc":"2.0","id":7,"method":")" + method + "\"";
  if (!params.empty()) text += R"(,"params":)" + params;
  return text + "}";
}

std::string result(const std::string& body) { return R"({"jsonrpc":"2.0","id":7,"result":)" + body + "}"; }
// The message is pasted in without escaping, so callers pass text already in its JSON-escaped
// form, as the zero-byte cases do.
std::string error(int code, const std::string& message) {
  return R"({"jsonrpc":"2.0","id":7,"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message + "\"}}";
}

// Params _meta that switch a request into per-request mode; replies in that mode carry the keys in
// kServerMeta and, for listings, ttlMs and cacheScope too.
const std::string kPerRequest =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
// The server name and version here come from catalogInfo, so a change to either must be made in
// both places.
const std::string kServerMeta =
    R"("resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":{"name":"vemo","version":"4.6"}})";

// Table row: name becomes the test's name through the lambda closing the instantiation, in is one
// request line, and out is the single expected reply.
struct Case {
  const char* name;
  std::string in;
  std::string out;
};

// Prints only the name, so a failing row is reported briefly instead of by its full JSON.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DispatchTest : public ::testing::TestWithParam<Case> {};

// Each row gets a fresh harness, so no listing kept from another row can affect it, and the
// request must produce exactly one reply.
TEST_P(DispatchTest, RepliesExactly) {
  EngineHarness h(catalogInfo());
  EXPECT_EQ(h.feed(GetParam().in), std::vector<std::string>{GetParam().out});
}

// prompts/list keeps duplicates, drops empty optional keys but always writes arguments. A
// per-request prompts/get gets server meta but no ttlMs or cacheScope. A missing or non-string
// name counts as empty; argument type errors come first in declared order, so a false "who" wins
// over a missing "mood"; an empty required value counts as missing; non-object arguments count as
// none. An unknown resource gives -32002, but -32602 in per-request mode. URIs and method names
// match case-sensitively.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchTest,
    ::testing::Values(
        Case{
            "PromptsList", request("prompts/list"),
            result(
                R"({"prompts":[{"name":"greet","title":"Greeting","description":"Says hello","arguments":[{"name":"who","description":"Whom to greet","required":false},{"name":"mood","required":true}]},{"name":"bare","arguments":[]},{"name":"greet","description":"shadowed","arguments":[]}]})")},
        Case{
            "PromptsListPerRequest", request("prompts/list", "{" + kPerRequest + "}"),
            result(
                R"({"prompts":[{"name":"greet","title":"Greeting","description":"Says hello","arguments":[{"name":"who","description":"Whom to greet","required":false},{"name":"mood","required":true}]},{"name":"bare","arguments":[]},{"name":"greet","description":"shadowed","arguments":[]}],"ttlMs":0,"cacheScope":"private",)" +
                kServerMeta + "}")},
        Case{
            "PromptsGet", request("prompts/get", R"({"name":"greet","arguments":{"who":"World","mood":"fine"}})"),
            result(
                R"({"description":"Says hello","messages":[{"role":"user","content":{"type":"text","text":"Hello World, feeling fine?"}}]})")},
        Case{
            "PromptsGetOptionalLeftOut",
            request("prompts/get", R"({"name":"greet","arguments":{"mood":"ok","extra":5}})"),
            result(
                R"({"description":"Says hello","messages":[{"role":"user","content":{"type":"text","text":"Hello , feeling ok?"}}]})")},
        Case{"PromptsGetPerRequestIsNotAListing", request("prompts/get", R"({"name":"bare",)" + kPerRequest + "}"),
             result(R"({"messages":[{"role":"user","content":{"type":"text","text":"No {{args}} here"}}],)" +
                    kServerMeta + "}")},
        Case{"PromptsGetUnknown", request("prompts/get", R"({"name":"nope"})"), error(-32602, "Unknown prompt: nope")},
        Case{"PromptsGetNameMissing", request("prompts/get", "{}"), error(-32602, "Unknown prompt: ")},
        Case{"PromptsGetNameNotString", request("prompts/get", R"({"name":["greet"]})"),
             error(-32602, "Unknown prompt: ")},
        Case{"PromptsGetArgumentNotString",
             request("prompts/get", R"({"name":"greet","arguments":{"who":5,"mood":"x"}})"),
             error(-32602, "Prompt argument must be a string: who")},
        Case{"PromptsGetRequiredMissing", request("prompts/get", R"({"name":"greet","arguments":{"who":"W"}})"),
             error(-32602, "Missing prompt argument: mood")},
        Case{"PromptsGetRequiredEmpty", request("prompts/get", R"({"name":"greet","arguments":{"mood":""}})"),
             error(-32602, "Missing prompt argument: mood")},
        Case{"PromptsGetFirstFailingArgumentDecides",
             request("prompts/get", R"({"name":"greet","arguments":{"who":false}})"),
             error(-32602, "Prompt argument must be a string: who")},
        Case{"PromptsGetArgumentsNotObject", request("prompts/get", R"({"name":"greet","arguments":["mood"]})"),
             error(-32602, "Missing prompt argument: mood")},
        Case{
            "ResourcesList", request("resources/list"),
            result(
                R"({"resources":[{"uri":"vemo://help/a","name":"a","title":"Topic A","description":"About A","mimeType":"text/markdown"},{"uri":"vemo://help/b","name":"b"}]})")},
        Case{"ResourcesTemplatesList", request("resources/templates/list", R"({"cursor":"x"})"),
             result(R"({"resourceTemplates":[]})")},
        Case{"ResourcesRead", request("resources/read", R"({"uri":"vemo://help/a"})"),
             result(R"({"contents":[{"uri":"vemo://help/a","mimeType":"text/markdown","text":"# A"}]})")},
        Case{"ResourcesReadNoMimeType", request("resources/read", R"({"uri":"vemo://help/b"})"),
             result(R"({"contents":[{"uri":"vemo://help/b","text":"plain b"}]})")},
        Case{"ResourcesReadPerRequest", request("resources/read", R"({"uri":"vemo://help/b",)" + kPerRequest + "}"),
             result(R"({"contents":[{"uri":"vemo://help/b","text":"plain b"}],"ttlMs":0,"cacheScope":"private",)" +
                    kServerMeta + "}")},
        Case{"ResourcesReadUnknown", request("resources/read", R"({"uri":"vemo://help/A"})"),
             error(-32002, "Resource not found: vemo://help/A")},
        Case{"ResourcesReadUriMissing", request("resources/read"), error(-32002, "Resource not found: ")},
        Case{"ResourcesReadUnknownPerRequest", request("resources/read", R"({"uri":"vemo://x",)" + kPerRequest + "}"),
             error(-32602, "Resource not found: vemo://x")},
        Case{"MethodNotFound", request("tools/List"), error(-32601, "Method not found: tools/List")},
        // A zero byte in a message is carried, escaped, to its end.
        Case{"MessageKeepsItsZeroBytes", request(R"(a\u0000b)"), error(-32601, R"(Method not found: a\u0000b)")},
        Case{"PromptNameWithZeroByte", request("prompts/get", R"({"name":"x\u0000y"})"),
             error(-32602, R"(Unknown prompt: x\u0000y)")},
        Case{"NotificationNameAsRequest", request("notifications/cancelled"),
             error(-32601, "Method not found: notifications/cancelled")}),
    [](const ::testing::TestParamInfo<Case>& paramInfo) { return std::string(paramInfo.param.name); });

// Tools appear in the provider's order; the spaced input schema is written compactly, an empty
// description is still written, and only the hints that are set form annotations.
TEST(Dispatch, ToolsListSerialisesProviderToolsInOrder) {
  EngineHarness h;
  h.provider.tools.push_back({"b", "", "", R"({"type":"object"})", "", {}, {}, {}, {}});
  h.provider.tools.push_back(
      {"a", "A", "does a", R"({ "type" : "object" })", R"({"type":"object"})", true, false, {}, {}});
  EXPECT_EQ(
      h.feed(request("tools/list")),
      std::vector<std::string>{result(
          R"({"tools":[{"name":"b","description":"","inputSchema":{"type":"object"}},{"name":"a","title":"A","description":"does a","inputSchema":{"type":"object"},"outputSchema":{"type":"object"},"annotations":{"readOnlyHint":true,"destructiveHint":false}}]})")});
}

// catalogInfo supplies prompts and resources but the harness provider has no tools, so the listing
// is an empty array, here in per-request form with ttlMs, cacheScope and server meta.
TEST(Dispatch, ToolsListOnProviderWithoutToolsGivesEmptyArray) {
  EngineHarness h(catalogInfo());
  EXPECT_EQ(h.feed(request("tools/list", "{" + kPerRequest + "}")),
            std::vector<std::string>{result(R"({"tools":[],"ttlMs":0,"cacheScope":"private",)" + kServerMeta + "}")});
}

// One bad output schema fails the whole listing rather than dropping that tool, and the
// descriptor's exception text becomes a -32603 "Internal error: " message.
TEST(Dispatch, BadSchemaFailsTheWholeListing) {
  EngineHarness h;
  h.provider.tools.push_back({"good", "", "", "{}", "", {}, {}, {}, {}});
  h.provider.tools.push_back({"bad", "", "", "{}", "{nope", {}, {}, {}, {}});
  EXPECT_EQ(h.feed(request("tools/list")),
            std::vector<std::string>{error(-32603, "Internal error: Invalid JSON in bad")});
}

// Listings are written once and reused: every later reply, in either mode
// and whatever its id, must carry exactly the bytes a first reply has.
TEST(Dispatch, RepeatedListingsMatchTheirFirstReply) {
  // Adds the same two tools to any harness, so a fresh engine and a reused one list the same
  // thing.
  const auto withTools = [](EngineHarness& h) {
    h.provider.tools.push_back({"b", "", "", R"({"type":"object"})", "", {}, {}, {}, {}});
    h.provider.tools.push_back({"a", "A", "does a", "{}", R"({"type":"object"})", true, false, {}, {}});
  };
  // Index 0 is plain mode with an empty params object, index 1 is per-request mode.
  const std::string modes[] = {"{}", "{" + kPerRequest + "}"};
  for (const char* method :
       {"server/discover", "ping", "tools/list", "prompts/list", "resources/list", "resources/templates/list"}) {
    // A fresh engine's reply in each mode: nothing kept yet.
    std::string expected[2];
    // Reference replies come from a fresh engine per mode, before anything can have been kept.
    for (int mode = 0; mode < 2; ++mode) {
      EngineHarness first(catalogInfo());
      withTools(first);
      const std::vector<std::string> replies = first.feed(request(method, modes[mode]));
      ASSERT_EQ(replies.size(), 1u);
      expected[mode] = replies[0];
    }
    for (int mode = 0; mode < 2; ++mode) {
      SCOPED_TRACE(std::string(method) + (mode == 1 ? " per request" : ""));
      std::string withStringId = expected[mode];
      // Six characters is the length of "id":7; a kept listing must still carry each request's own
      // id, here a string.
      withStringId.replace(withStringId.find(R"("id":7)"), 6, R"("id":"x")");
      std::string stringIdRequest = request(method, modes[mode]);
      stringIdRequest.replace(stringIdRequest.find(R"("id":7)"), 6, R"("id":"x")");
      // The other mode's listing first, so that both are kept side by side.
      EngineHarness h(catalogInfo());
      withTools(h);
      // Order is other mode, this mode, string id, this mode again; a reply carrying the other
      // mode's bytes or an earlier request's id would not match the expected list.
      EXPECT_EQ(h.feed({request(method, modes[1 - mode]), request(method, modes[mode]), stringIdRequest,
                        request(method, modes[mode])}),
                (std::vector<std::string>{expected[1 - mode], expected[mode], withStringId, expected[mode]}));
    }
  }
  // Built once per mode, not once per request.
  EngineHarness h;
  // Two plain and two per-request listings on one engine.
  h.feed({request("tools/list"), request("tools/list"), request("tools/list", "{" + kPerRequest + "}"),
          request("tools/list", "{" + kPerRequest + "}")});
  // profiles records each profile the provider was asked for, so two entries mean one build per
  // mode, with the repeats served from what was kept.
  EXPECT_EQ(h.provider.profiles.size(), 2u);
}

// The second request gets the same error rather than any kept result, so a failed build does not
// leave a listing behind.
TEST(Dispatch, FailedListingIsNotKept) {
  EngineHarness h;
  h.provider.tools.push_back({"bad", "", "", "{}", "{nope", {}, {}, {}, {}});
  EXPECT_EQ(h.feed({request("tools/list"), request("tools/list")}),
            std::vector<std::string>(2, error(-32603, "Internal error: Invalid JSON in bad")));
}

// helloArgs is the args array sent in the hello; when hello is false no hello is sent at all.
struct ProfileCase {
  const char* name;
  std::vector<std::string> helloArgs;  // empty name list and no hello: see `hello`
  bool hello;
  std::string profile;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class ProfileTest : public ::testing::TestWithParam<ProfileCase> {};

// The hello is an object with vemo_bridge set to 1 and the args array, and its reply is not
// checked; the following tools/list must ask the provider for exactly one profile, the expected
// one.
TEST_P(ProfileTest, ToolsListAsksForTheProfile) {
  EngineHarness h;
  if (GetParam().hello) {
    JsonDocument hello;
    hello.SetObject();
    JsonValue args(rapidjson::kArrayType);
    for (const auto& a : GetParam().helloArgs)
      args.PushBack(jsonMakeString(a, hello.GetAllocator()), hello.GetAllocator());
    jsonAddMember(hello, "vemo_bridge", JsonValue(1), hello.GetAllocator());
    jsonAddMember(hello, "args", std::move(args), hello.GetAllocator());
    h.feed(jsonToString(hello));
  }
  h.feed(request("tools/list"));
  EXPECT_EQ(h.provider.profiles, std::vector<std::string>{GetParam().profile});
}

// Only "--profile" followed by another argument counts and the first such pair wins; "--profile"
// as the last argument or written as "--profile=x" gives the empty profile, and other arguments
// around it are ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileTest,
    ::testing::Values(ProfileCase{"NoHello", {}, false, ""}, ProfileCase{"HelloWithoutArgs", {}, true, ""},
                      ProfileCase{"ProfileThenName", {"--profile", "basic"}, true, "basic"},
                      ProfileCase{"NameThenProfile", {"basic", "--profile"}, true, ""},
                      ProfileCase{"FirstProfileWins", {"--profile", "a", "--profile", "b"}, true, "a"},
                      ProfileCase{"EqualsFormIgnored", {"--profile=x", "y"}, true, ""},
                      ProfileCase{"AmongOtherArgs", {"--no-start", "--profile", "full"}, true, "full"}),
    [](const ::testing::TestParamInfo<ProfileCase>& paramInfo) { return std::string(paramInfo.param.name); });

struct RenderCase {
  const char* name;
  std::string tmpl;
  std::string args;  // JSON text, or empty for no arguments at all
  std::string out;
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class RenderTest : public ::testing::TestWithParam<RenderCase> {};

// Declared names are "who" and the empty name; only these can be expanded, which is why "{{x}}"
// stays as written.
TEST_P(RenderTest, Expands) {
  const std::vector<MCPPromptArgument> declared = {{"who", "", false}, {"", "", false}};
  JsonDocument args;
  if (!GetParam().args.empty()) jsonParse(args, GetParam().args);
  // An empty args string passes nullptr rather than an empty object, which the NoArgsAtAll row
  // relies on.
  EXPECT_EQ(renderPromptText(GetParam().tmpl, declared, GetParam().args.empty() ? nullptr : &args), GetParam().out);
}

// Matching is exact on the text between "{{" and "}}": blanks are not trimmed, triple braces stay
// as written, an unclosed opening stays, and a stray "}}" before an opening is copied. A missing
// or non-string value expands to nothing, an inserted value is not scanned again, and the same
// placeholder may repeat, giving "abab" for two "{{who}}".
INSTANTIATE_TEST_SUITE_P(
    Table, RenderTest,
    ::testing::Values(RenderCase{"Simple", "Hello {{who}}", R"({"who":"World"})", "Hello World"},
                      RenderCase{"MissingValue", "Hello {{who}}", R"({})", "Hello "},
                      RenderCase{"NoArgsAtAll", "Hello {{who}}!", "", "Hello !"},
                      RenderCase{"ValueNotString", "Hello {{who}}", R"({"who":5})", "Hello "},
                      RenderCase{"Undeclared", "{{x}}", R"({"x":"no"})", "{{x}}"},
                      RenderCase{"UndeclaredThenDeclared", "{{x}} {{who}}", R"({"who":"W"})", "{{x}} W"},
                      RenderCase{"BlanksInsideBraces", "{{ who }}", R"({"who":"W"})", "{{ who }}"},
                      RenderCase{"TripleBraces", "{{{who}}}", R"({"who":"W"})", "{{{who}}}"},
                      RenderCase{"EmptyKeyDeclared", "a{{}}b", R"({"":"E"})", "aEb"},
                      RenderCase{"ValueNotRescanned", "{{who}}", R"({"who":"{{who}}"})", "{{who}}"},
                      RenderCase{"Unclosed", "x {{who", R"({"who":"W"})", "x {{who"},
                      RenderCase{"CloseBeforeOpen", "}}{{who}}", R"({"who":"W"})", "}}W"},
                      RenderCase{"Repeated", "{{who}}{{who}}", R"({"who":"ab"})", "abab"},
                      RenderCase{"SingleBrace", "{", R"({})", "{"}, RenderCase{"Empty", "", R"({})", ""}),
    [](const ::testing::TestParamInfo<RenderCase>& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace vemo
