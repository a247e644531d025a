// What the engine serves: tool, prompt and resource descriptors, the server's
// identity block, tool results and their JSON forms, and tool error results.
// All records are plain values.
#pragma once

#include "json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

struct MCPToolDescriptor {
  std::string name;
  std::string title;
  std::string description;
  std::string inputSchema;   // JSON text of an object; must hold valid JSON
  std::string outputSchema;  // JSON text; empty when the tool declares none
  std::optional<bool> readOnlyHint;
  std::optional<bool> destructiveHint;
  std::optional<bool> idempotentHint;
  std::optional<bool> openWorldHint;
  bool operator==(const MCPToolDescriptor&) const = default;
};

struct MCPPromptArgument {
  std::string name;
  std::string description;
  bool required = false;
  bool operator==(const MCPPromptArgument&) const = default;
};

struct MCPPromptDescriptor {
  std::string name;
  std::string title;
  std::string description;
  std::vector<MCPPromptArgument> arguments;
  std::string text;  // message template with {{name}} placeholders
  bool operator==(const MCPPromptDescriptor&) const = default;
};

struct MCPResourceDescriptor {
  std::string uri;
  std::string name;
  std::string title;
  std::string description;
  std::string mimeType;
  std::string text;
  bool operator==(const MCPResourceDescriptor&) const = default;
};

// The block the engine is configured with; read from the manifest.
struct MCPServerInfo {
  std::string name;
  std::string title;
  std::string version;
  std::string instructions;
  std::vector<MCPPromptDescriptor> prompts;
  std::vector<MCPResourceDescriptor> resources;
  bool operator==(const MCPServerInfo&) const = default;
};

enum class MCPContentKind : int32_t { Text = 0, Image = 1 };

struct MCPContentItem {
  MCPContentKind kind = MCPContentKind::Text;
  std::string text;      // Text items
  std::string mimeType;  // Image items
  std::string data;      // Image items: already in wire form, copied byte for byte
};

struct MCPToolResult {
  std::vector<MCPContentItem> content;
  std::string structuredContent;  // JSON text; empty when none
  bool isError = false;
};

enum class ToolErrorCode : int32_t {
#define VEMO_TOOL_ERROR(name) name,
#include "mcp/tool_error_codes.def"
};

MCPContentItem textContent(std::string text);

// The wire name for 0..23, else the number in decimal.
std::string toolErrorCodeName(int32_t code);

// A failed-tool result: structured {"error":{code,message[,hint]}} and one
// text item "NAME: message[ sep hint]".
MCPToolResult makeToolError(int32_t code, std::string_view message, std::string_view hint);

// Parses JSON held in a string field (plain rules) and deep-copies its root
// into alloc. Throws std::runtime_error "Invalid JSON in <label>".
JsonValue parseEmbeddedJson(std::string_view text, std::string_view label, JsonAllocator& alloc);

// The "tools/list" entry of one tool. Throws what parseEmbeddedJson throws.
JsonValue toolDescriptorJson(const MCPToolDescriptor& tool, JsonAllocator& alloc);

// The "tools/call" result object. May append a text item holding the
// structured content to result.content. Throws what parseEmbeddedJson throws.
JsonValue toolResultJson(MCPToolResult& result, JsonAllocator& alloc);

}  // namespace vemo
