// Protocol versions, per-request metadata and the session requests
// ("initialize", "server/discover", "ping"). Each request is judged by itself:
// the engine keeps no negotiated state.
#include "mcp/handlers.h"
#include "mcp/methods.h"
#include "mcp/server.h"
#include "mcp/session.h"

#include <algorithm>
#include <memory>

namespace vemo {

namespace {

// Member of params._meta whose presence decides the mode; a request without it is handled
// initialize-style, and readRequestMeta returns false.
constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";
// Read only when the version equals perRequestVersion, and then it must be an object.
constexpr std::string_view kCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";

// Exact, linear match against initializeVersions; perRequestVersion counts here only if that list
// holds it too.
bool isInitializeVersion(std::string_view version) {
  return std::find(initializeVersions.begin(), initializeVersions.end(), version) != initializeVersions.end();
}

// perRequestVersion comes first, then initializeVersions in table order; the same builder serves
// the error's "supported" list and "supportedVersions", so the two always agree.
JsonValue supportedVersionsJson(JsonAllocator& alloc) {
  JsonValue versions(rapidjson::kArrayType);
  versions.PushBack(jsonMakeString(perRequestVersion, alloc), alloc);
  for (std::string_view v : initializeVersions) versions.PushBack(jsonMakeString(v, alloc), alloc);
  return versions;
}

// A method findEngineMethod does not know counts as non-listing, so it never gets the cache
// members.
bool isListing(std::string_view method) {
  const EngineMethod* known = findEngineMethod(method);
  return known != nullptr && known->listing;
}

}  // namespace

// Three outcomes: false for initialize-style handling, true for per-request mode, or a
// RequestError for metadata that is present but wrong.
bool readRequestMeta(const JsonValue* params) {
  const JsonValue* meta = jsonFindMember(params, "_meta");
  const JsonValue* version = jsonFindMember(meta, kVersionKey);
  if (version == nullptr) return false;
  // A version of the wrong type is invalid params, not an unsupported version.
  if (!version->IsString()) {
    throw RequestError(kInvalidParams, std::string(kVersionKey) + " must be a string");
  }
  const std::string_view requested = jsonStringView(*version);
  // Per-request mode needs the capabilities object; a missing member and a non-object one (an
  // array, say) both throw.
  if (requested == perRequestVersion) {
    const JsonValue* capabilities = jsonFindMember(meta, kCapabilitiesKey);
    if (capabilities != nullptr && capabilities->IsObject()) return true;
    throw RequestError(kInvalidParams, std::string(kCapabilitiesKey) + " must be an object");
  }
  // A known initialize version sent in _meta is accepted but keeps the request out of per-request
  // mode.
  if (isInitializeVersion(requested)) return false;

  // The data document is built with its own allocator, so its strings live as long as the shared
  // document that travels with the thrown error.
  RequestError error(kUnsupportedVersion, "Unsupported protocol version");
  error.data = std::make_shared<JsonDocument>();
  JsonDocument& data = *error.data;
  data.SetObject();
  jsonAddMember(data, "supported", supportedVersionsJson(data.GetAllocator()), data.GetAllocator());
  jsonAddStringMember(data, "requested", requested, data.GetAllocator());
  throw error;
}

// "name" and "version" are always written; "title" is left out when empty.
JsonValue serverInfoJson(const MCPServerInfo& info, JsonAllocator& alloc) {
  JsonValue out(rapidjson::kObjectType);
  jsonAddStringMembers(
      out, {{"name", info.name}, {"title", info.title, JsonTextPresence::UnlessEmpty}, {"version", info.version}},
      alloc);
  return out;
}

// "tools" is always advertised; "prompts" and "resources" appear only when the server has some.
JsonValue capabilitiesJson(const MCPServerInfo& info, JsonAllocator& alloc) {
  JsonValue out(rapidjson::kObjectType);
  jsonAddMember(out, "tools", JsonValue(rapidjson::kObjectType), alloc);
  if (!info.prompts.empty()) jsonAddMember(out, "prompts", JsonValue(rapidjson::kObjectType), alloc);
  if (!info.resources.empty()) jsonAddMember(out, "resources", JsonValue(rapidjson::kObjectType), alloc);
  return out;
}

// Results outside per-request mode are left untouched, except for "server/discover".
void finishResult(JsonValue& result, std::string_view method, bool perRequestMode, const MCPServerInfo& info,
                  JsonAllocator& alloc) {
  // "server/discover" always names the server this way: it has no "serverInfo".
  if (!perRequestMode && method != "server/discover") return;
  // The listing members go in before "resultType" and "_meta", which fixes their order in the
  // reply.
  if (isListing(method)) {
    jsonAddMember(result, "ttlMs", JsonValue(0), alloc);
    jsonAddStringMember(result, "cacheScope", "private", alloc);
  }
  handlers::appendPerRequestMeta(result, info, alloc);
}

namespace handlers {

// Unlike initialize's top-level "serverInfo", the identity goes inside "_meta" under the
// namespaced key.
void appendPerRequestMeta(JsonValue& result, const MCPServerInfo& info, JsonAllocator& alloc) {
  jsonAddStringMember(result, "resultType", "complete", alloc);
  JsonValue meta(rapidjson::kObjectType);
  jsonAddMember(meta, "io.modelcontextprotocol/serverInfo", serverInfoJson(info, alloc), alloc);
  jsonAddMember(result, "_meta", std::move(meta), alloc);
}

void initialize(const Context& ctx, const JsonValue* params, JsonValue& result, JsonAllocator& alloc) {
  const std::string_view requested = jsonMemberString(params, "protocolVersion");
  // An unlisted request gets the first listed version: a request for "x" is answered with
  // initializeVersions.front().
  const std::string_view answer = isInitializeVersion(requested) ? requested : initializeVersions.front();
  jsonAddStringMember(result, "protocolVersion", answer, alloc);
  jsonAddMember(result, "capabilities", capabilitiesJson(ctx.info, alloc), alloc);
  jsonAddMember(result, "serverInfo", serverInfoJson(ctx.info, alloc), alloc);
  jsonAddOptionalStringMember(result, "instructions", ctx.info.instructions, alloc);
}

// Params are ignored; finishResult later adds the server identity under "_meta".
void serverDiscover(const Context& ctx, const JsonValue*, JsonValue& result, JsonAllocator& alloc) {
  jsonAddMember(result, "supportedVersions", supportedVersionsJson(alloc), alloc);
  jsonAddMember(result, "capabilities", capabilitiesJson(ctx.info, alloc), alloc);
  jsonAddOptionalStringMember(result, "instructions", ctx.info.instructions, alloc);
}

// The result stays as the caller made it; per-request members come only from finishResult.
void ping(const Context&, const JsonValue*, JsonValue&, JsonAllocator&) {}

}  // namespace handlers

}  // namespace vemo
