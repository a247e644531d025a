// JSON forms of tool descriptors and tool results, and the builder of failed-
// tool results with their wire error codes.
#include "mcp/descriptors.h"

#include <iterator>
#include <stdexcept>
#include <utility>

namespace vemo {

namespace {

// Error names in the order of tool_error_codes.def, so code N is the Nth entry there;
// toolErrorCodeName looks codes up by that position.
constexpr std::string_view kToolErrorNames[] = {
#define VEMO_TOOL_ERROR(name) #name,
#include "mcp/tool_error_codes.def"
};

// Adds the member only when the hint holds a value, so a hint set to false still goes out as false
// and an unset one leaves no key.
void addOptionalHint(JsonValue& annotations, std::string_view name, const std::optional<bool>& hint,
                     JsonAllocator& alloc) {
  if (hint) jsonAddMember(annotations, name, JsonValue(*hint), alloc);
}

}  // namespace

MCPContentItem textContent(std::string text) {
  MCPContentItem item;
  item.kind = MCPContentKind::Text;
  item.text = std::move(text);
  return item;
}

// Codes outside the table, negative or too large, come back as their decimal text: -3 gives "-3".
std::string toolErrorCodeName(int32_t code) {
  if (code >= 0 && static_cast<size_t>(code) < std::size(kToolErrorNames)) {
    return std::string(kToolErrorNames[static_cast<size_t>(code)]);
  }
  return std::to_string(code);
}

// Fills both forms of one failure: structuredContent gets {"error":{"code","message","hint"}} and
// content gets one text line "NAME: message".
MCPToolResult makeToolError(int32_t code, std::string_view message, std::string_view hint) {
  const std::string name = toolErrorCodeName(code);

  JsonDocument doc;
  doc.SetObject();
  auto& alloc = doc.GetAllocator();
  JsonValue error(rapidjson::kObjectType);
  jsonAddStringMember(error, "code", name, alloc);
  jsonAddStringMember(error, "message", message, alloc);
  jsonAddOptionalStringMember(error, "hint", hint, alloc);
  jsonAddMember(doc, "error", std::move(error), alloc);

  MCPToolResult result;
  result.structuredContent = jsonToString(doc);
  result.isError = true;

  std::string display(message);
  // With message "Not found" and hint "Retry" the text is "Not found. Retry"; with "Done!" it is
  // "Done! Retry"; an empty message gives ". Retry".
  if (!hint.empty()) {
    const char last = message.empty() ? '\0' : message.back();
    // A message that already ends a sentence only needs a blank before the hint.
    display += (last == '.' || last == '!' || last == '?' || last == ':') ? " " : ". ";
    display += hint;
  }
  result.content.push_back(textContent(sanitizeUtf8(name + ": " + display)));
  return result;
}

// The returned value's strings and nodes live in `alloc`, so it must not outlive that allocator;
// invalid text throws std::runtime_error naming `label`.
JsonValue parseEmbeddedJson(std::string_view text, std::string_view label, JsonAllocator& alloc) {
  // Parsing straight into the caller's allocator gives the same values a deep
  // copy would, without the copy's recursion over hostile nesting.
  JsonDocument parsed(&alloc);
  jsonParse(parsed, text);
  if (parsed.HasParseError()) {
    throw std::runtime_error("Invalid JSON in " + std::string(label));
  }
  JsonValue root;
  // Swap hands the root to the caller and leaves the document empty.
  root.Swap(parsed);
  return root;
}

// The title is left out when empty. The input schema is always parsed, so an invalid stored schema
// throws with the tool's name.
JsonValue toolDescriptorJson(const MCPToolDescriptor& tool, JsonAllocator& alloc) {
  JsonValue out(rapidjson::kObjectType);
  jsonAddStringMembers(
      out,
      {{"name", tool.name}, {"title", tool.title, JsonTextPresence::UnlessEmpty}, {"description", tool.description}},
      alloc);
  jsonAddMember(out, "inputSchema", parseEmbeddedJson(tool.inputSchema, tool.name, alloc), alloc);
  if (!tool.outputSchema.empty()) {
    jsonAddMember(out, "outputSchema", parseEmbeddedJson(tool.outputSchema, tool.name, alloc), alloc);
  }
  // The annotations object is written only when at least one hint is set.
  if (tool.readOnlyHint || tool.destructiveHint || tool.idempotentHint || tool.openWorldHint) {
    JsonValue annotations(rapidjson::kObjectType);
    addOptionalHint(annotations, "readOnlyHint", tool.readOnlyHint, alloc);
    addOptionalHint(annotations, "destructiveHint", tool.destructiveHint, alloc);
    addOptionalHint(annotations, "idempotentHint", tool.idempotentHint, alloc);
    addOptionalHint(annotations, "openWorldHint", tool.openWorldHint, alloc);
    jsonAddMember(out, "annotations", std::move(annotations), alloc);
  }
  return out;
}

// Takes the result by non-const reference because it may append a text item to its content.
JsonValue toolResultJson(MCPToolResult& result, JsonAllocator& alloc) {
  if (!result.structuredContent.empty()) {
    bool hasText = false;
    for (const auto& item : result.content) hasText = hasText || item.kind == MCPContentKind::Text;
    // Clients that read only "content" still see the structured result.
    if (!hasText) result.content.push_back(textContent(result.structuredContent));
  }

  JsonValue content(rapidjson::kArrayType);
  for (const auto& item : result.content) {
    JsonValue element(rapidjson::kObjectType);
    if (item.kind == MCPContentKind::Text) {
      jsonAddStringMember(element, "type", "text", alloc);
      jsonAddStringMember(element, "text", item.text, alloc);
    } else if (item.kind == MCPContentKind::Image) {
      jsonAddStringMember(element, "type", "image", alloc);
      jsonAddMember(element, "data",
                    JsonValue(item.data.data(), static_cast<rapidjson::SizeType>(item.data.size()), alloc), alloc);
      jsonAddStringMember(element, "mimeType", item.mimeType, alloc);
    } else {
      // Any content kind other than text and image is left out of the array.
      continue;
    }
    content.PushBack(element, alloc);
  }

  JsonValue out(rapidjson::kObjectType);
  jsonAddMember(out, "content", std::move(content), alloc);
  if (!result.structuredContent.empty()) {
    jsonAddMember(out, "structuredContent", parseEmbeddedJson(result.structuredContent, "structuredContent", alloc),
                  alloc);
  }
  // isError is always written, whether true or false.
  jsonAddMember(out, "isError", JsonValue(result.isError), alloc);
  return out;
}

}  // namespace vemo
