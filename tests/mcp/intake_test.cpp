// Message intake: each case feeds exact lines to a fresh server and compares
// the exact reply texts, including which id each reply carries.
#include "mcp/test_doubles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemo {
namespace {

using testing::EngineHarness;

// Builds depth copies of open, then inner, then depth copies of close; for example nested(2, "[",
// "", "]") gives "[[]]", and depth 0 gives inner alone.
std::string nested(size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  // Reserves the exact final length, so the million-level cases below fill the string without
  // regrowing it.
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// A ping whose params reach down to the given level (root = 1, params = 2).
std::string pingNestedTo(size_t level) {
  // Each wrapper adds one level below params, so level - 2 wrappers plus the innermost {} reach
  // the given level: pingNestedTo(3) yields params {"a":{}}, whose inner {} is level 3. The
  // subtraction is unsigned, so callers pass at least 2.
  return R"({"jsonrpc":"2.0","id":9,"method":"ping","params":)" + nested(level - 2, R"({"a":)", "{}", "}") + "}";
}

// Expected for any text that is not well-formed JSON; the id is null because nothing could be read
// from the message.
const std::string kParseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
// Shares code -32600 with Invalid request but carries its own message, so the depth refusal is
// told apart from other invalid shapes; its id is null even when the message had a readable id.
const std::string kTooDeep =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Message nested too deeply"}})";
// Invalid request with a null id: the reply when the root is not a single object, when the id
// itself is unusable, or when a notification is malformed; rows that break only jsonrpc or method
// but keep a good id get the same error carrying that id.
const std::string kInvalidNull = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})";

// One table row: the lines fed in order and the exact replies expected in order; an empty out
// means the server must stay silent.
struct Case {
  const char* name;
  std::vector<std::string> in;
  std::vector<std::string> out;
};

// Lets gtest print a row by its name alone instead of dumping its string vectors.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class IntakeTest : public ::testing::TestWithParam<Case> {};

// Each row gets a fresh harness, so state such as the one-time hello chance never carries from one
// row to the next.
TEST_P(IntakeTest, RepliesExactly) {
  EngineHarness h;
  EXPECT_EQ(h.feed(GetParam().in), GetParam().out);
}

// The rows pin down the intake rules: only the full three-byte mark is skipped and a lone 0xBF is
// a parse error; 64 levels pass and a 65th, even a bare number, is refused; ids must be strings or
// integer literals without point or exponent within the int64 to uint64 range; responses,
// notifications even with array params, and unknown notifications get no reply; a hello first is
// silent, and a later one is dropped unless it also carries a method, which is then served.
INSTANTIATE_TEST_SUITE_P(
    Table, IntakeTest,
    ::testing::Values(
        Case{"Ping", {R"({"jsonrpc":"2.0","id":1,"method":"ping"})"}, {R"({"jsonrpc":"2.0","id":1,"result":{}})"}},
        Case{"ByteOrderMarkSkipped",
             {"\xEF\xBB\xBF"
              R"({"jsonrpc":"2.0","id":1,"method":"ping"})"},
             {R"({"jsonrpc":"2.0","id":1,"result":{}})"}},
        Case{"StrayLetterAfterPing", {R"({"jsonrpc":"2.0","id":1,"method":"ping"}x)"}, {kParseError}},
        Case{"EmptyText", {""}, {kParseError}},
        Case{"IllFormedUtf8InString", {"{\"jsonrpc\":\"2.0\",\"id\":\"\xC3\x28\",\"method\":\"ping\"}"}, {kParseError}},
        Case{"LoneLowSurrogateEscape", {R"({"jsonrpc":"2.0","id":"\uDC00","method":"ping"})"}, {kParseError}},
        Case{"StrayMarkByte",
             {"\xBF"
              R"({"jsonrpc":"2.0","id":1,"method":"ping"})"},
             {kParseError}},
        Case{"Arrays64Deep", {nested(64, "[", "", "]")}, {kInvalidNull}},
        Case{"Arrays65Deep", {nested(65, "[", "", "]")}, {kTooDeep}},
        Case{"NumberAtLevel65", {nested(64, R"({"a":)", "1", "}")}, {kTooDeep}},
        Case{"RequestReachingLevel64", {pingNestedTo(64)}, {R"({"jsonrpc":"2.0","id":9,"result":{}})"}},
        Case{"RequestReachingLevel65", {pingNestedTo(65)}, {kTooDeep}},
        Case{"BatchOfTwo",
             {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])"},
             {kInvalidNull}},
        Case{"ScalarRoot", {"42"}, {kInvalidNull}},
        Case{"JsonrpcNumber",
             {R"({"jsonrpc":2,"id":"r","method":"ping"})"},
             {R"({"jsonrpc":"2.0","id":"r","error":{"code":-32600,"message":"Invalid request"}})"}},
        Case{"JsonrpcMissing",
             {R"({"id":4,"method":"ping"})"},
             {R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid request"}})"}},
        Case{"JsonrpcWrongText",
             {R"({"jsonrpc":"1.0","id":4,"method":"ping"})"},
             {R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid request"}})"}},
        Case{"MethodNotString",
             {R"({"jsonrpc":"2.0","id":4,"method":5})"},
             {R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid request"}})"}},
        Case{"MethodNotStringInNotification", {R"({"jsonrpc":"2.0","method":null})"}, {kInvalidNull}},
        Case{"IdWithFraction", {R"({"jsonrpc":"2.0","id":7.5,"method":"ping"})"}, {kInvalidNull}},
        Case{"IdWithExponent", {R"({"jsonrpc":"2.0","id":1e2,"method":"ping"})"}, {kInvalidNull}},
        Case{"IdIntegralWithPoint", {R"({"jsonrpc":"2.0","id":1.0,"method":"ping"})"}, {kInvalidNull}},
        Case{"IdNull", {R"({"jsonrpc":"2.0","id":null,"method":"ping"})"}, {kInvalidNull}},
        Case{"IdBoolean", {R"({"jsonrpc":"2.0","id":true,"method":"ping"})"}, {kInvalidNull}},
        Case{"IdObject", {R"({"jsonrpc":"2.0","id":{},"method":"ping"})"}, {kInvalidNull}},
        Case{"IdArray", {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})"}, {kInvalidNull}},
        Case{"IdAboveUint64", {R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})"}, {kInvalidNull}},
        Case{"IdBelowInt64", {R"({"jsonrpc":"2.0","id":-9223372036854775809,"method":"ping"})"}, {kInvalidNull}},
        Case{"IdBadAndJsonrpcBad", {R"({"jsonrpc":"1","id":0.5,"method":"ping"})"}, {kInvalidNull}},
        Case{"IdNegative",
             {R"({"jsonrpc":"2.0","id":-3,"method":"ping"})"},
             {R"({"jsonrpc":"2.0","id":-3,"result":{}})"}},
        Case{"IdLargestUint64",
             {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})"},
             {R"({"jsonrpc":"2.0","id":18446744073709551615,"result":{}})"}},
        Case{"IdSmallestInt64",
             {R"({"jsonrpc":"2.0","id":-9223372036854775808,"method":"ping"})"},
             {R"({"jsonrpc":"2.0","id":-9223372036854775808,"result":{}})"}},
        Case{"IdStringWithEscapes",
             {R"({"jsonrpc":"2.0","id":"a\"b\u00e9\/c","method":"ping"})"},
             {"{\"jsonrpc\":\"2.0\",\"id\":\"a\\\"b\xC3\xA9/c\",\"result\":{}}"}},
        Case{"IdEmptyString",
             {R"({"jsonrpc":"2.0","id":"","method":"ping"})"},
             {R"({"jsonrpc":"2.0","id":"","result":{}})"}},
        Case{"ResponseDropped", {R"({"jsonrpc":"2.0","id":1,"result":{}})"}, {}},
        Case{"ErrorResponseDropped", {R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"x"}})"}, {}},
        Case{"NotificationWithArrayParams",
             {R"({"jsonrpc":"2.0","method":"notifications/initialized","params":[]})"},
             {}},
        Case{"RequestWithArrayParams",
             {R"({"jsonrpc":"2.0","id":"p","method":"ping","params":[1]})"},
             {R"({"jsonrpc":"2.0","id":"p","error":{"code":-32602,"message":"params must be an object"}})"}},
        Case{"RequestWithNullParams",
             {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":null})"},
             {R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"params must be an object"}})"}},
        Case{"UnknownNotification", {R"({"jsonrpc":"2.0","method":"notifications/whatever","params":{}})"}, {}},
        Case{"MethodNotFoundCaseMatters",
             {R"({"jsonrpc":"2.0","id":1,"method":"tools/List"})"},
             {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: tools/List"}})"}},
        Case{"MethodWithControlByte",
             {R"({"jsonrpc":"2.0","id":1,"method":"ping\u0001"})"},
             {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: ping\u0001"}})"}},
        Case{"HelloFirstIsSilent",
             {R"({"vemo_bridge":1,"args":["--profile","core"]})", R"({"jsonrpc":"2.0","id":1,"method":"ping"})"},
             {R"({"jsonrpc":"2.0","id":1,"result":{}})"}},
        Case{"HelloSecondIsDropped",
             {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"vemo_bridge":1})"},
             {R"({"jsonrpc":"2.0","id":1,"result":{}})"}},
        Case{"HelloSecondWithMethodIsServed",
             {R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
              R"({"vemo_bridge":1,"jsonrpc":"2.0","id":2,"method":"ping"})"},
             {R"({"jsonrpc":"2.0","id":1,"result":{}})", R"({"jsonrpc":"2.0","id":2,"result":{}})"}}),
    [](const ::testing::TestParamInfo<Case>& paramInfo) { return std::string(paramInfo.param.name); });

// Checks that serving a request from a pre-read ReadRequest gives the same reply text as parsing
// it in full. Each ReadRequest holds the id as raw JSON text, the method, and a flag that is true
// exactly in the rows whose text carries params.
TEST(Intake, RequestsTakenAsReadAreAnsweredAsParsedOnes) {
  struct Line {
    std::string text;
    ReadRequest read;
  };
  // The first line is read again: only a parse can tell the hello.
  const std::vector<Line> lines = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {"1", "ping", false}},
      {R"({"jsonrpc":"2.0","id":"a b","method":"ping","params":{}})", {R"("a b")", "ping", true}},
      {R"({"jsonrpc":"2.0","id":123456789012345678,"method":"tools/list"})",
       {"123456789012345678", "tools/list", false}},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{}})", {"4", "tools/list", true}},
      {R"({"jsonrpc":"2.0","id":"x","method":"no/such"})", {R"("x")", "no/such", false}},
      {R"({"jsonrpc":"2.0","id":6,"method":"resources/read"})", {"6", "resources/read", false}},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call"})", {"7", "tools/call", false}},
      {R"({"jsonrpc":"2.0","id":8,"method":"initialize","params":{}})", {"8", "initialize", true}},
      // Ids the conversion to int64_t refuses are read again, never answered as 0.
      {R"({"jsonrpc":"2.0","id":9223372036854775808,"method":"ping"})", {"9223372036854775808", "ping", false}},
      {R"({"jsonrpc":"2.0","id":99999999999999999999,"method":"ping"})", {"99999999999999999999", "ping", false}},
  };
  // Two harnesses keep the two paths apart, so neither server's state, such as its hello chance,
  // can affect the other.
  EngineHarness parsed, read;
  for (const Line& line : lines) {
    parsed.server->handleMessage(line.text);
    read.server->handleRequest(line.text, line.read);
    // take hands over the replies gathered since the last take, as feed relies on, so each pass
    // compares only the reply to its own line.
    const std::vector<std::string> expected = parsed.channel.take();
    // Every row is a request with an id, including an unknown method and ids past int64_t, so
    // silence or a second reply counts as a failure.
    EXPECT_EQ(expected.size(), 1u) << line.text;
    EXPECT_EQ(read.channel.take(), expected) << line.text;
  }
}

// A text of two million bytes, far past the 64-level limit, must get the same refusal as 65
// levels, and the ping afterwards proves the server keeps serving.
TEST(Intake, MillionNestedArraysAreRefusedWithoutCrash) {
  EngineHarness h;
  EXPECT_EQ(h.feed(nested(1'000'000, "[", "", "]")), std::vector<std::string>{kTooDeep});
  // Still serving afterwards.
  EXPECT_EQ(h.feed(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
            std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"result":{}})"});
}

// Depth past the limit inside params refuses the whole message with a null id, even though id 1 is
// readable, rather than answering it as a params error.
TEST(Intake, MillionNestedObjectsInsideARequestAreRefused) {
  EngineHarness h;
  const std::string deep =
      R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + nested(1'000'000, R"({"a":)", "1", "}") + "}";
  EXPECT_EQ(h.feed(deep), std::vector<std::string>{kTooDeep});
}

// Only the string elements of args are kept, in order, so 7 and null vanish; the vemo_bridge value
// may itself be an object.
TEST(Intake, HelloTakesStringArgumentsInOrder) {
  EngineHarness h;
  h.feed(R"({"vemo_bridge":{"v":1},"args":["--profile",7,"basic",null,"x"]})");
  ASSERT_TRUE(h.server->helloArgs().has_value());
  EXPECT_EQ(*h.server->helloArgs(), (std::vector<std::string>{"--profile", "basic", "x"}));
}

// Any vemo_bridge value, even null, makes the line a hello, and args that are missing or not an
// array give an empty list rather than no hello at all.
TEST(Intake, HelloWithoutArgsArrayGivesEmptyList) {
  for (const char* hello : {R"({"vemo_bridge":null})", R"({"vemo_bridge":1,"args":"--profile core"})"}) {
    EngineHarness h;
    EXPECT_TRUE(h.feed(hello).empty());
    ASSERT_TRUE(h.server->helloArgs().has_value()) << hello;
    EXPECT_TRUE(h.server->helloArgs()->empty()) << hello;
  }
}

// The first message uses up the hello chance even when it fails to parse, so the hello after it is
// dropped silently and helloArgs has no value; the later listing then records the empty profile,
// not "p".
TEST(Intake, FailedFirstMessageUsesUpTheHelloChance) {
  EngineHarness h;
  EXPECT_EQ(h.feed({"not json", R"({"vemo_bridge":1,"args":["--profile","p"]})"}),
            std::vector<std::string>{kParseError});
  EXPECT_FALSE(h.server->helloArgs().has_value());
  h.feed(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(h.provider.profiles, std::vector<std::string>{""});
}

// The reply prefixes the exception text with "Internal error: " under -32603, and cleaning removes
// both bytes of the ill-formed pair, the 0x28 included, so the tool name is reported as "az".
TEST(Intake, HandlerExceptionTextIsCleanedOfIllFormedUtf8) {
  EngineHarness h;
  // A schema that is not JSON makes the listing fail; the tool's name, which
  // the message carries, holds the ill-formed pair 0xC3 0x28.
  h.provider.tools.push_back({"a\xC3\x28z", "", "", "nope", "", {}, {}, {}, {}});
  EXPECT_EQ(
      h.feed(R"({"jsonrpc":"2.0","id":"L","method":"tools/list"})"),
      std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":"L","error":{"code":-32603,"message":"Internal error: Invalid JSON in az"}})"});
}

// The ill-formed pair is removed while the well-formed three-byte sequence after it stays, leaving
// two spaces in "bad  "; the data object is written after message inside error.
TEST(Intake, ErrorReplyWriterCleansMessageAndKeepsDataLast) {
  JsonDocument data;
  jsonParse(data, R"({"k":[1,"x"]})");
  JsonValue id("q");
  EXPECT_EQ(makeErrorReply(id, -32000, "bad \xC3\x28 \xE2\x82\xAC", &data),
            "{\"jsonrpc\":\"2.0\",\"id\":\"q\",\"error\":{\"code\":-32000,\"message\":\"bad  \xE2\x82\xAC\","
            "\"data\":{\"k\":[1,\"x\"]}}}");
  // A default JsonValue is null, so the result reply carries "id":null; an array result is written
  // as it stands.
  JsonValue nullId;
  JsonValue result(rapidjson::kArrayType);
  EXPECT_EQ(makeResultReply(nullId, result), R"({"jsonrpc":"2.0","id":null,"result":[]})");
}

}  // namespace
}  // namespace vemo
