// JSON forms of descriptors and tool results, and failed-tool results.
#include "mcp/descriptors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vemo {
namespace {

// Serialises one descriptor into a throwaway document and returns the JSON text, so each test
// compares the whole output string, key order included.
std::string descriptorText(const MCPToolDescriptor& tool) {
  JsonDocument doc;
  return jsonToString(toolDescriptorJson(tool, doc.GetAllocator()));
}

// Takes the result by non-const reference because toolResultJson may add to its content;
// ImageWithStructuredContentGainsTextCopy checks that change afterwards.
std::string resultText(MCPToolResult& result) {
  JsonDocument doc;
  return jsonToString(toolResultJson(result, doc.GetAllocator()));
}

// Builds an image content item from base64 data and a MIME type; its text field stays at its
// default.
MCPContentItem image(std::string data, std::string mime) {
  MCPContentItem item;
  item.kind = MCPContentKind::Image;
  item.data = std::move(data);
  item.mimeType = std::move(mime);
  return item;
}

// Fields in order are name, title, description, input schema, output schema, then the read-only,
// destructive, idempotent and open-world hints. An empty title and output schema are left out, the
// empty description is still written, and with no hint set no annotations object appears.
TEST(ToolDescriptor, MinimalHasNameDescriptionAndInputSchemaOnly) {
  EXPECT_EQ(descriptorText({"t", "", "", R"({"type":"object","properties":{}})", "", {}, {}, {}, {}}),
            R"({"name":"t","description":"","inputSchema":{"type":"object","properties":{}}})");
}

// Only the seventh field, the destructive hint, is set, and it is set to false: a false hint is
// still written, so annotations hold just that one key.
TEST(ToolDescriptor, OneHintGivesAnnotationsWithThatHintOnly) {
  EXPECT_EQ(descriptorText({"t", "", "d", "{}", "", {}, false, {}, {}}),
            R"({"name":"t","description":"d","inputSchema":{},"annotations":{"destructiveHint":false}})");
}

// Schema text is parsed and written out again keeping member order ("b" before "a"), and the four
// hints come out in fixed order with true and false as given.
TEST(ToolDescriptor, FullDescriptorInOrder) {
  EXPECT_EQ(
      descriptorText({"draw", "Draw", "Draws.", R"({"b":1,"a":2})", R"({"type":"object"})", true, false, true, false}),
      R"({"name":"draw","title":"Draw","description":"Draws.","inputSchema":{"b":1,"a":2},"outputSchema":{"type":"object"},)"
      R"("annotations":{"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false}})");
}

// Name and description lose invalid bytes: "t\xFF" becomes "t" and "a\xC3\x28" becomes "a", both
// bytes of the broken pair going. The schema is parsed as JSON instead, so its escape comes out as
// raw UTF-8 bytes rather than being filtered.
TEST(ToolDescriptor, TextsAreCleanedSchemasAreNot) {
  EXPECT_EQ(descriptorText({"t\xFF", "", "a\xC3\x28", R"({"k":"\u00e9"})", "", {}, {}, {}, {}}),
            "{\"name\":\"t\",\"description\":\"a\",\"inputSchema\":{\"k\":\"\xC3\xA9\"}}");
}

// An empty input schema, text that is not JSON, and a valid output schema followed by trailing
// text all throw the same message, which names the tool but not which schema failed.
TEST(ToolDescriptor, SchemaThatIsNotJsonThrowsNamingTheTool) {
  for (const auto& [input, output] :
       {std::pair<std::string, std::string>{"", ""}, {"not json", ""}, {"{}", "{} extra"}}) {
    try {
      descriptorText({"painter", "", "", input, output, {}, {}, {}, {}});
      ADD_FAILURE() << "no throw for " << input << " / " << output;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid JSON in painter");
    }
  }
}

// An image plus structured content gains a trailing text item holding the structured content as
// first written, spaces included, while structuredContent itself is written compactly as {"w":16}.
TEST(ToolResult, ImageWithStructuredContentGainsTextCopy) {
  MCPToolResult result;
  result.content.push_back(image("iVBORw0KGgo=", "image/png"));
  result.structuredContent = R"({ "w" : 16 })";
  EXPECT_EQ(
      resultText(result),
      R"({"content":[{"type":"image","data":"iVBORw0KGgo=","mimeType":"image/png"},{"type":"text","text":"{ \"w\" : 16 }"}],)"
      R"("structuredContent":{"w":16},"isError":false})");
  ASSERT_EQ(result.content.size(), 2u);  // the record itself was changed
  EXPECT_EQ(result.content[1].text, R"({ "w" : 16 })");
}

// A text item already present means no copy is added, and isError is passed through as true.
TEST(ToolResult, TextWithStructuredContentGetsNoExtraText) {
  MCPToolResult result;
  result.content.push_back(textContent("seen"));
  result.structuredContent = R"({"ok":true})";
  result.isError = true;
  EXPECT_EQ(resultText(result),
            R"({"content":[{"type":"text","text":"seen"}],"structuredContent":{"ok":true},"isError":true})");
}

// Kind 2 is not a known content kind and is dropped without error; with no structured content that
// key is omitted, but content and isError are still written.
TEST(ToolResult, UnknownKindLeftOutAndEmptyResultStillComplete) {
  MCPToolResult result;
  MCPContentItem odd = textContent("hidden");
  odd.kind = static_cast<MCPContentKind>(2);
  result.content.push_back(odd);
  EXPECT_EQ(resultText(result), R"({"content":[],"isError":false})");
}

// Text goes through the same byte cleaning as descriptor texts and mimeType loses its \xFF, while
// image data keeps every byte and only gets JSON escaping for the quote.
TEST(ToolResult, TextIsCleanedImageDataIsCopiedAsIs) {
  MCPToolResult result;
  result.content.push_back(
      textContent("a\xC3\x28"
                  "b\n"));
  result.content.push_back(image("x\"y", "image/\xFFpng"));
  EXPECT_EQ(
      resultText(result),
      R"({"content":[{"type":"text","text":"ab\n"},{"type":"image","data":"x\"y","mimeType":"image/png"}],"isError":false})");
}

// Unterminated array text makes the conversion throw, with the message naming the
// structuredContent field.
TEST(ToolResult, StructuredContentNotJsonThrows) {
  MCPToolResult result;
  result.structuredContent = "[1,";
  JsonDocument doc;
  try {
    toolResultJson(result, doc.GetAllocator());
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid JSON in structuredContent");
  }
}

// 200,000 nested arrays: conversion and serialisation must succeed at this depth, and the output
// length must equal the fixed skeleton plus exactly 400,000 bracket characters, so nothing is
// added inside the nesting.
TEST(ToolResult, DeeplyNestedStructuredContentIsCopiedWithoutRecursion) {
  MCPToolResult result;
  result.content.push_back(textContent("deep"));
  result.structuredContent = std::string(200'000, '[') + std::string(200'000, ']');
  JsonDocument doc;
  const JsonValue json = toolResultJson(result, doc.GetAllocator());
  EXPECT_EQ(
      jsonToString(json).size(),
      400'000u +
          std::string(R"({"content":[{"type":"text","text":"deep"}],"structuredContent":,"isError":false})").size());
}

// One row of the makeToolError table: the numeric code, message and hint passed in, then the
// expected text item and structured error JSON.
struct ToolErrorCase {
  int32_t code;
  std::string message;
  std::string hint;
  std::string text;
  std::string structured;
};

class ToolErrorTest : public ::testing::TestWithParam<ToolErrorCase> {};

// Every error result is flagged isError and holds exactly one text item alongside the structured
// error.
TEST_P(ToolErrorTest, BuildsTextAndStructuredError) {
  const auto& c = GetParam();
  const MCPToolResult result = makeToolError(c.code, c.message, c.hint);
  EXPECT_TRUE(result.isError);
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_EQ(result.content[0].kind, MCPContentKind::Text);
  EXPECT_EQ(result.content[0].text, c.text);
  EXPECT_EQ(result.structuredContent, c.structured);
}

// With no hint the text is "NAME: message"; with a hint, ". " is inserted unless the message
// already ends in '.', '!', '?' or ':', where only a space is added, so an empty message still
// gets ". " as in "BUSY: . h". The hint key appears only when the hint is non-empty, codes 99 and
// -1 fall back to their decimal text, and invalid bytes are cleaned from both forms.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolErrorTest,
    ::testing::Values(
        ToolErrorCase{0, "Unknown help topic brushes", "", "INVALID_ARGUMENT: Unknown help topic brushes",
                      R"({"error":{"code":"INVALID_ARGUMENT","message":"Unknown help topic brushes"}})"},
        ToolErrorCase{23, "Oops", "", "INTERNAL: Oops", R"({"error":{"code":"INTERNAL","message":"Oops"}})"},
        ToolErrorCase{23, "Oops", "Retry later", "INTERNAL: Oops. Retry later",
                      R"({"error":{"code":"INTERNAL","message":"Oops","hint":"Retry later"}})"},
        ToolErrorCase{23, "Done.", "Retry later", "INTERNAL: Done. Retry later",
                      R"({"error":{"code":"INTERNAL","message":"Done.","hint":"Retry later"}})"},
        ToolErrorCase{2, "Wait!", "h", "BUSY: Wait! h", R"({"error":{"code":"BUSY","message":"Wait!","hint":"h"}})"},
        ToolErrorCase{2, "Why?", "h", "BUSY: Why? h", R"({"error":{"code":"BUSY","message":"Why?","hint":"h"}})"},
        ToolErrorCase{2, "Note:", "h", "BUSY: Note: h", R"({"error":{"code":"BUSY","message":"Note:","hint":"h"}})"},
        ToolErrorCase{2, "", "h", "BUSY: . h", R"({"error":{"code":"BUSY","message":"","hint":"h"}})"},
        ToolErrorCase{99, "x", "", "99: x", R"({"error":{"code":"99","message":"x"}})"},
        ToolErrorCase{-1, "x", "", "-1: x", R"({"error":{"code":"-1","message":"x"}})"},
        ToolErrorCase{12, "bad \xC3\x28 byte", "", "IO_ERROR: bad  byte",
                      R"({"error":{"code":"IO_ERROR","message":"bad  byte"}})"}));

// Codes 0 to 23 map in order onto this table, with INTERNAL at 23 as the enum confirms; 24 and any
// other value outside the table become plain decimal text, and INT32_MIN must print in full.
TEST(ToolErrorCodeName, WholeTableAndBeyond) {
  const char* names[] = {"INVALID_ARGUMENT",
                         "OUT_OF_RANGE",
                         "BUSY",
                         "NO_DOCUMENT",
                         "UNKNOWN_DOC",
                         "WRONG_DOC_KIND",
                         "NO_EDITABLE_SELECTION",
                         "EMPTY_SELECTION",
                         "NO_SELECTION",
                         "NO_FLOATING_SELECTION",
                         "FILE_EXISTS",
                         "FILE_NOT_FOUND",
                         "IO_ERROR",
                         "UNSUPPORTED_FORMAT",
                         "UNSAVED_CHANGES",
                         "REJECTED",
                         "TOO_MANY_STEPS",
                         "TIMEOUT",
                         "AI_CONTROL_OFF",
                         "HISTORY_TRIMMED",
                         "OUT_OF_MEMORY",
                         "NOT_CONFIGURED",
                         "PROVIDER_ERROR",
                         "INTERNAL"};
  for (int32_t i = 0; i < 24; ++i) EXPECT_EQ(toolErrorCodeName(i), names[i]);
  EXPECT_EQ(toolErrorCodeName(static_cast<int32_t>(ToolErrorCode::INTERNAL)), "INTERNAL");
  EXPECT_EQ(toolErrorCodeName(24), "24");
  EXPECT_EQ(toolErrorCodeName(INT32_MIN), "-2147483648");
}

}  // namespace
}  // namespace vemo
