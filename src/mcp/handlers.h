// The request handlers behind the engine's dispatch table. Private to the
// engine: each fills the result object of one request or throws RequestError.
#pragma once

#include "json/json.h"
#include "mcp/descriptors.h"
#include "mcp/tool_call.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo::handlers {

// What a handler may read of the server; nothing here is changed by one.
struct Context {
  const MCPServerInfo& info;
  IMCPToolProvider& provider;
  const std::optional<std::vector<std::string>>& helloArgs;
  bool perRequestMode;
};

using Handler = void (*)(const Context&, const JsonValue* params, JsonValue& result, JsonAllocator& alloc);

void initialize(const Context&, const JsonValue* params, JsonValue& result, JsonAllocator& alloc);
void serverDiscover(const Context&, const JsonValue* params, JsonValue& result, JsonAllocator& alloc);
void ping(const Context&, const JsonValue* params, JsonValue& result, JsonAllocator& alloc);
void toolsList(const Context&, const JsonValue* params, JsonValue& result, JsonAllocator& alloc);
void promptsList(const Context&, const JsonValue* params, JsonValue& result, JsonAllocator& alloc);
void promptsGet(const Context&, const JsonValue* params, JsonValue& result, JsonAllocator& alloc);
void resourcesList(const Context&, const JsonValue* params, JsonValue& result, JsonAllocator& alloc);
void resourcesTemplatesList(const Context&, const JsonValue* params, JsonValue& result, JsonAllocator& alloc);
void resourcesRead(const Context&, const JsonValue* params, JsonValue& result, JsonAllocator& alloc);

// The profile named by "--profile NAME" in the hello's arguments, else empty.
std::string toolProfile(const std::optional<std::vector<std::string>>& helloArgs);

// Appends "resultType" and "_meta" (the server's identity) to a result.
void appendPerRequestMeta(JsonValue& result, const MCPServerInfo& info, JsonAllocator& alloc);

}  // namespace vemo::handlers
