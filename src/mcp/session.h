// Session pieces of the engine that a reply's author needs beside the server
// itself: the per-request metadata rules, the server's identity and
// capabilities, and the members every result ends with. The reference editor
// uses finishResult to know a reply's length before the engine writes it.
#pragma once

#include "json/json.h"
#include "mcp/descriptors.h"

#include <string_view>

namespace vemo {

// Per-request metadata of a request's params: true in per-request mode.
// Throws RequestError for bad metadata.
bool readRequestMeta(const JsonValue* params);
JsonValue serverInfoJson(const MCPServerInfo& info, JsonAllocator& alloc);
JsonValue capabilitiesJson(const MCPServerInfo& info, JsonAllocator& alloc);
// Appends "ttlMs"/"cacheScope" (listings) and "resultType"/"_meta" where due.
void finishResult(JsonValue& result, std::string_view method, bool perRequestMode, const MCPServerInfo& info,
                  JsonAllocator& alloc);

}  // namespace vemo
