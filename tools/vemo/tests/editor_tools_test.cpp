// The editor's tools driven through a real MCPServer, as a bridge drives
// them: exact reply sizes for echo's reply_bytes, help topics, documents and
// drawing with decoded PNG answers, and the error results.
#include "editor_tools.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "manifest_writer.h"
#include "mcp/server.h"
#include "png_reader.h"
#include "support/collecting_channel.h"

namespace vemo::editor {
namespace {

using vemo::testing::CollectingChannel;

const MCPManifest& builtIn() {
  static const MCPManifest manifest = *parseManifest(builtInManifest());
  return manifest;
}

class EditorToolsTest : public ::testing::Test {
 protected:
  // The raw reply line to one request.
  std::string exchange(const std::string& request) {
    channel.sent.clear();
    server.handleMessage(request);
    EXPECT_EQ(channel.sent.size(), 1u) << request;
    return channel.sent.empty() ? std::string() : channel.sent.back();
  }

  // The "result" of a tools/call, parsed into `reply`.
  const JsonValue& call(const std::string& tool, const std::string& arguments) {
    const std::string line = exchange(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool +
                                      R"(","arguments":)" + arguments + "}}");
    jsonParse(reply, line);
    EXPECT_TRUE(reply.IsObject()) << line;
    static const JsonValue none;
    const JsonValue* result = jsonFindMember(&reply, "result");
    EXPECT_NE(result, nullptr) << line;
    return result != nullptr ? *result : none;
  }

  static std::string structured(const JsonValue& result) {
    const JsonValue* s = jsonFindMember(&result, "structuredContent");
    return s != nullptr ? jsonToString(*s) : std::string();
  }

  static bool isError(const JsonValue& result) {
    const JsonValue* e = jsonFindMember(&result, "isError");
    return e != nullptr && e->IsBool() && e->GetBool();
  }

  // The pixels of the image item of a result.
  static pngcheck::DecodedPng image(const JsonValue& result) {
    for (const JsonValue& item : result["content"].GetArray()) {
      if (jsonMemberString(&item, "type") == "image") {
        EXPECT_EQ(jsonMemberString(&item, "mimeType"), "image/png");
        return pngcheck::decode(pngcheck::base64Decode(jsonMemberString(&item, "data")));
      }
    }
    ADD_FAILURE() << "no image item";
    return {};
  }

  CollectingChannel channel;
  DocumentStore documents;
  EditorToolProvider provider{builtIn(), documents};
  MCPServer server{channel, provider, builtIn().server};
  JsonDocument reply;
};

constexpr const char* perRequestMeta =
    R"(,"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

TEST_F(EditorToolsTest, EchoPadsTheWholeReplyLineToReplyBytes) {
  struct Case {
    const char* id;
    bool perRequest;
    uint64_t bytes;
  };
  // The id forms and both protocol styles change the length of everything
  // around the padding. (Sizes at the 64 MiB limit take the same path; the
  // end-to-end tests send those through the bridge.)
  const Case cases[] = {
      {"7", false, 300}, {"\"a-string-id\"", false, 1000}, {"18446744073709551615", true, 1000}, {"-3", true, 100001}};
  for (const Case& c : cases) {
    const std::string request =
        std::string(R"({"jsonrpc":"2.0","id":)") + c.id +
        R"(,"method":"tools/call","params":{"name":"echo","arguments":{"text":"h\u00e9 \"q\"","reply_bytes":)" +
        std::to_string(c.bytes) + "}" + (c.perRequest ? perRequestMeta : "") + "}}";
    const std::string line = exchange(request);
    EXPECT_EQ(line.size(), c.bytes) << c.id;
    jsonParse(reply, line);
    ASSERT_TRUE(reply.IsObject());
    EXPECT_EQ(jsonToString(reply["id"]), c.id);
    EXPECT_EQ(jsonMemberString(&reply["result"]["structuredContent"], "text"), "h\xC3\xA9 \"q\"");
    EXPECT_EQ(jsonMemberString(&reply["result"]["content"][0], "text"), "h\xC3\xA9 \"q\"");
    EXPECT_EQ(jsonFindMember(&reply["result"], "resultType") != nullptr, c.perRequest);
  }
}

TEST_F(EditorToolsTest, EchoWithoutPaddingAndWithTooSmallAReplyBytes) {
  EXPECT_EQ(structured(call("echo", R"({"text":"hi"})")), R"({"text":"hi"})");
  // Nothing can make the reply shorter than it is with empty padding.
  EXPECT_EQ(structured(call("echo", R"({"text":"hi","reply_bytes":5})")), R"({"text":"hi","padding":""})");
}

TEST_F(EditorToolsTest, BadArgumentsAreInvalidArgumentResults) {
  const std::pair<const char*, const char*> cases[] = {
      {"echo", R"({})"},
      {"echo", R"({"text":5})"},
      {"echo", R"({"text":"a","reply_bytes":-1})"},
      {"echo", R"({"text":"a","reply_bytes":1.5})"},
      {"echo", R"({"text":"a","reply_bytes":"100"})"},
      {"echo", R"({"text":"a","reply_bytes":268435457})"},
      {"draw_shape", R"({"shape":"star","points":[[0,0],[1,1]]})"},
      {"draw_shape", R"({"shape":"line","points":[[0,0]]})"},
      {"draw_shape", R"({"shape":"line","points":[[0,0],[1]]})"},
      {"draw_shape", R"({"shape":"line","points":[[0,0],[1,1]],"color":"red"})"},
      {"set_pixels", R"({"pixels":[{"x":0,"color":"#ffffff"}]})"},
      {"set_pixels", R"({"pixels":[{"x":0,"y":0}]})"},
      {"set_pixels", R"({"pixels":[5]})"},
      {"new_document", R"({"width":0})"},
      {"get_preview", R"({"scale":17})"},
  };
  for (const auto& [tool, args] : cases) {
    const JsonValue& result = call(tool, args);
    EXPECT_TRUE(isError(result)) << tool << " " << args;
    EXPECT_EQ(jsonMemberString(&result["structuredContent"]["error"], "code"), "INVALID_ARGUMENT")
        << tool << " " << args;
  }
}

// The ranges the built-in manifest announces (and its descriptions repeat)
// are the ones the tools take: each bound is accepted, one past it refused.
TEST_F(EditorToolsTest, IntegerRangesAreTheManifestsOwn) {
  // The members each tool needs besides the one tried.
  const std::map<std::string, std::string> required = {{"new_document", ""},
                                                       {"draw_shape", R"("shape":"line","points":[[0,0],[1,1]],)"},
                                                       {"get_preview", R"("document":"doc1",)"},
                                                       {"undo", ""}};
  int tried = 0;
  for (const MCPToolDescriptor& tool : builtIn().profiles.back().tools) {
    const auto base = required.find(tool.name);
    if (base == required.end()) continue;
    JsonDocument schema;
    jsonParse(schema, tool.inputSchema);
    const JsonValue& properties = schema["properties"];
    for (const auto& property : properties.GetObject()) {
      const JsonValue* min = jsonFindMember(&property.value, "minimum");
      const JsonValue* max = jsonFindMember(&property.value, "maximum");
      if (min == nullptr || max == nullptr) continue;
      ++tried;
      const std::string name(jsonStringView(property.name));
      const auto code = [&](int64_t value) {
        const JsonValue& result =
            call(tool.name, "{" + base->second + "\"" + name + "\":" + std::to_string(value) + "}");
        return isError(result) ? std::string(jsonMemberString(&result["structuredContent"]["error"], "code")) : "";
      };
      SCOPED_TRACE(tool.name + "." + name);
      EXPECT_EQ(code(min->GetInt64()), "");
      EXPECT_EQ(code(max->GetInt64()), "");
      EXPECT_EQ(code(min->GetInt64() - 1), "INVALID_ARGUMENT");
      EXPECT_EQ(code(max->GetInt64() + 1), "INVALID_ARGUMENT");
    }
  }
  EXPECT_EQ(tried, 5);  // width and height, width, scale, steps
}

TEST_F(EditorToolsTest, HelpAnswersManifestTopicsAndTheLiveFontList) {
  const JsonValue& colors = call("vemo_help", R"({"topic":"colors"})");
  std::string colorsText;
  for (const auto& r : builtIn().server.resources)
    if (r.uri == "vemo://help/colors") colorsText = r.text;
  ASSERT_FALSE(colorsText.empty());
  EXPECT_EQ(jsonMemberString(&colors["content"][0], "text"), colorsText);
  EXPECT_EQ(jsonMemberString(&colors["structuredContent"], "topic"), "colors");
  EXPECT_TRUE(colors["structuredContent"]["ok"].GetBool());

  EXPECT_EQ(jsonMemberString(&call("vemo_help", "{}")["structuredContent"], "topic"), "overview");
  EXPECT_EQ(jsonMemberString(&call("vemo_help", R"({"topic":"fonts"})")["content"][0], "text"), fontsHelpText());

  const JsonValue& unknown = call("vemo_help", R"({"topic":"Colors"})");
  EXPECT_TRUE(isError(unknown));
  EXPECT_EQ(jsonMemberString(&unknown["content"][0], "text"), "INVALID_ARGUMENT: Unknown help topic Colors");
}

TEST_F(EditorToolsTest, DrawingChangesTheDocumentAndAnswersWithItsImage) {
  EXPECT_EQ(structured(call("new_document", R"({"width":4,"height":3,"name":"t"})")),
            R"({"document":"doc2","width":4,"height":3})");
  const JsonValue& drawn =
      call("draw_shape", R"({"shape":"rectangle","points":[[1,1],[2,1]],"color":"#00ff0080","fill":true})");
  EXPECT_FALSE(isError(drawn));
  const pngcheck::DecodedPng preview = image(drawn);
  EXPECT_EQ(preview.width, 16u);  // small documents are shown enlarged 4 times
  EXPECT_EQ(preview.height, 12u);

  const pngcheck::DecodedPng exact = image(call("get_preview", R"({"scale":1})"));
  ASSERT_EQ(exact.width, 4u);
  std::string expected(size_t{4} * 3 * 4, '\0');
  for (size_t x : {1, 2}) expected.replace((4 + x) * 4, 4, std::string("\x00\xff\x00\x80", 4));
  EXPECT_EQ(exact.rgba, expected);

  // A pixel outside the document refuses the whole call.
  EXPECT_TRUE(
      isError(call("set_pixels", R"({"pixels":[{"x":0,"y":0,"color":"#ffffff"},{"x":4,"y":0,"color":"#ffffff"}]})")));
  EXPECT_EQ(image(call("get_preview", R"({"scale":1})")).rgba, expected);

  EXPECT_EQ(structured(call("undo", R"({"steps":5})")), R"({"undone":1,"remaining":0})");
  EXPECT_EQ(image(call("get_preview", R"({"scale":1})")).rgba, std::string(size_t{4} * 3 * 4, '\0'));

  const JsonValue& unknown = call("draw_shape", R"({"document":"doc9","shape":"line","points":[[0,0],[1,1]]})");
  EXPECT_EQ(jsonMemberString(&unknown["structuredContent"]["error"], "code"), "UNKNOWN_DOC");
}

// The strictest host in common use closes its transport on a line over
// 8 MiB, newline included: every preview answer fits, in the most rows and
// with a long id, and a larger one is refused with the scale that would fit.
TEST_F(EditorToolsTest, EveryPreviewAnswerLineFitsIn8MiB) {
  constexpr size_t kHostLineLimit = size_t{8} * 1024 * 1024;
  const auto callLine = [&](const std::string& tool, const std::string& arguments, const std::string& id = "1",
                            const char* meta = "") {
    return exchange(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
                    R"(","arguments":)" + arguments + meta + "}}");
  };
  // The largest document, drawn on: its preview is shown as it is.
  call("new_document", R"({"width":1024,"height":1024})");
  const std::string drawn = callLine("draw_shape", R"({"shape":"rectangle","points":[[0,0],[9,9]],"fill":true})");
  EXPECT_GT(drawn.size(), size_t{4} * 1024 * 1024);
  EXPECT_LT(drawn.size() + 1, kHostLineLimit);
  // The largest preview in 4096 rows (364 x 4096 pixels, a byte more per row),
  // with the per-request members and a 1000-byte id around it.
  call("new_document", R"({"width":91,"height":1024})");
  std::string longId(1000, 'i');
  longId.front() = longId.back() = '"';
  const std::string largest = callLine("get_preview", R"({"scale":4})", longId, perRequestMeta);
  EXPECT_GT(largest.size(), size_t{7} * 1024 * 1024);
  EXPECT_LT(largest.size() + 1, kHostLineLimit);

  struct Case {
    int side, scale;
    const char* message;
    const char* hint;
  };
  const Case refused[] = {
      {320, 4, "the preview would be 1280 x 1280 pixels", "Use scale 3 or less."},
      {1024, 2, "the preview would be 2048 x 2048 pixels", "Use scale 1."},
  };
  for (const Case& c : refused) {
    call("new_document", fmt::format(R"({{"width":{},"height":{}}})", c.side, c.side));
    const JsonValue& result = call("get_preview", fmt::format(R"({{"scale":{}}})", c.scale));
    EXPECT_TRUE(isError(result)) << c.side;
    EXPECT_EQ(structured(result),
              std::string(R"({"error":{"code":"OUT_OF_RANGE","message":")") + c.message +
                  R"(; previews are kept within 1500000 pixels so that the answer stays under 8 MiB","hint":")" +
                  c.hint + R"("}})");
  }
  // The scale the hint names is answered.
  EXPECT_EQ(image(call("get_preview", R"({"document":"doc4","scale":3})")).width, 960u);
}

// Hosts add members of their own to the arguments (one adds
// "wait_for_previous" to every call, whatever the schema says): the editor
// answers exactly as if they were not there.
TEST(EditorTools, ArgumentMembersNoSchemaNamesAreIgnored) {
  // Each answer from a fresh editor, so both calls meet the same documents.
  const auto answer = [](const std::string& tool, const std::string& arguments) {
    CollectingChannel channel;
    DocumentStore documents;
    EditorToolProvider provider{builtIn(), documents};
    MCPServer server{channel, provider, builtIn().server};
    server.handleMessage(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool +
                         R"(","arguments":)" + arguments + "}}");
    EXPECT_EQ(channel.sent.size(), 1u) << tool;
    return channel.sent.empty() ? std::string() : channel.sent.back();
  };
  const std::pair<const char*, const char*> calls[] = {
      {"vemo_help", R"("topic":"colors",)"},
      {"echo", R"("text":"hi",)"},
      {"get_editor_state", ""},
      {"new_document", R"("width":2,"height":2,)"},
      {"draw_shape", R"("shape":"line","points":[[0,0],[1,1]],)"},
      {"set_pixels", R"("pixels":[{"x":0,"y":0,"color":"#ff0000"}],)"},
      {"get_preview", R"("scale":1,)"},
      {"undo", R"("steps":1,)"},
  };
  for (const auto& [tool, members] : calls) {
    std::string known = std::string("{") + members;
    if (known.back() == ',') known.pop_back();
    const std::string plain = answer(tool, known + "}");
    EXPECT_EQ(plain.find(R"("isError":true)"), std::string::npos) << plain;
    EXPECT_EQ(answer(tool, std::string("{") + members + R"("wait_for_previous":true,"x_host":{"a":[1]}})"), plain)
        << tool;
  }
}

TEST_F(EditorToolsTest, ToolsTheReferenceEditorLacksAnswerNotConfigured) {
  for (const char* tool : {"render_text", "save_document", "open_document"}) {
    const JsonValue& result = call(tool, "{}");
    EXPECT_TRUE(isError(result));
    EXPECT_EQ(jsonMemberString(&result["structuredContent"]["error"], "code"), "NOT_CONFIGURED") << tool;
  }
}

TEST_F(EditorToolsTest, ListsTheHelloProfileOrTheFirstOne) {
  auto count = [&] {
    jsonParse(reply, exchange(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
    return reply["result"]["tools"].Size();
  };
  const size_t core = builtIn().profiles.front().tools.size();
  EXPECT_EQ(count(), core);  // no hello taken: the first message was a request
  CollectingChannel other;
  MCPServer withHello(other, provider, builtIn().server);
  withHello.handleMessage(R"({"vemo_bridge":1,"bridge_version":"4.6","args":["--profile","full"]})");
  withHello.handleMessage(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  ASSERT_EQ(other.sent.size(), 1u);
  jsonParse(reply, other.sent[0]);
  EXPECT_EQ(reply["result"]["tools"].Size(), builtIn().profiles.back().tools.size());
  EXPECT_GT(reply["result"]["tools"].Size(), core);
}

}  // namespace
}  // namespace vemo::editor
