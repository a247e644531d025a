// Listings and reads of tools, prompts and resources, and the expansion of
// prompt templates. The engine keeps the text of each listing it built.
#include "mcp/handlers.h"
#include "mcp/listings.h"
#include "mcp/server.h"

#include <algorithm>

namespace vemo {

namespace {

// A JSON array with one value per item, in the items' order: every listing,
// and the arguments inside each prompt, has this one shape.
template <class Item, class MakeEntry>
JsonValue arrayOf(const std::vector<Item>& items, MakeEntry makeEntry, JsonAllocator& alloc) {
  JsonValue list(rapidjson::kArrayType);
  list.Reserve(static_cast<rapidjson::SizeType>(items.size()), alloc);
  for (const Item& item : items) list.PushBack(makeEntry(item), alloc);
  return list;
}

}  // namespace

// Scans left to right for "{{" and the first "}}" after it, and treats the text between them as a
// key. A declared key is replaced by its argument's value. Any other pair of braces is copied as
// written. Literal text between placeholders is copied unchanged. For example, "Hi {{who}}!" with
// who declared and arguments {"who":"Ann"} gives "Hi Ann!".
std::string renderPromptText(std::string_view text, const std::vector<MCPPromptArgument>& declared,
                             const JsonValue* args) {
  std::string out;
  out.reserve(text.size());
  size_t cursor = 0;
  // Fewer than two bytes left cannot hold a "{{", so the scan stops and the tail is copied below.
  while (cursor + 2 <= text.size()) {
    const size_t open = text.find("{{", cursor);
    if (open == std::string_view::npos) break;
    const size_t close = text.find("}}", open + 2);
    // A "{{" with no "}}" after it ends the scan, so everything from the cursor on is kept
    // verbatim.
    if (close == std::string_view::npos) break;
    // Key is the exact text between the braces, with no trimming: "{{ who }}" looks up " who ",
    // which matches no declared name.
    const std::string_view key = text.substr(open + 2, close - open - 2);
    // The literal text before the "{{" is written first, whether or not the key turns out to be a
    // placeholder.
    out.append(text.substr(cursor, open - cursor));
    const bool known =
        std::any_of(declared.begin(), declared.end(), [&](const MCPPromptArgument& a) { return a.name == key; });
    if (known) {
      // Only declared names are looked up in args. When this is reached from promptsGet, each
      // present declared value was already checked to be a string.
      out.append(jsonMemberString(args, key));
      cursor = close + 2;
    } else {
      // Not a placeholder: keep the braces and look for one further on, so
      // "{{{who}}}" keeps its outer braces and "{{x}} {{who}}" still expands.
      out.append("{{");
      cursor = open + 2;
    }
  }
  // Copies whatever follows the last expanded placeholder or the point where the scan stopped.
  out.append(text.substr(cursor));
  return out;
}

namespace handlers {

// Returns the word after the first "--profile" in the hello's arguments. For example,
// {"--verbose","--profile","dev"} gives "dev". A "--profile" that is the last argument is never
// taken, because the loop stops at i + 1 < size.
std::string toolProfile(const std::optional<std::vector<std::string>>& helloArgs) {
  if (!helloArgs) return {};
  const auto& args = *helloArgs;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--profile") return args[i + 1];
  }
  return {};
}

void toolsList(const Context& ctx, const JsonValue*, JsonValue& result, JsonAllocator& alloc) {
  // The profile comes from the hello, which is read before any request is answered. A tool whose
  // schema is not valid JSON makes toolDescriptorJson throw, and that fails the whole listing, not
  // just the one entry.
  const std::vector<MCPToolDescriptor> tools = ctx.provider.listTools(toolProfile(ctx.helloArgs));
  auto entry = [&](const MCPToolDescriptor& tool) { return toolDescriptorJson(tool, alloc); };
  jsonAddMember(result, "tools", arrayOf(tools, entry, alloc), alloc);
}

void promptsList(const Context& ctx, const JsonValue*, JsonValue& result, JsonAllocator& alloc) {
  auto argumentEntry = [&](const MCPPromptArgument& arg) {
    JsonValue entry(rapidjson::kObjectType);
    // "name" is always written, even when empty; "description" is left out when it is empty.
    jsonAddStringMembers(entry, {{"name", arg.name}, {"description", arg.description, JsonTextPresence::UnlessEmpty}},
                         alloc);
    jsonAddMember(entry, "required", JsonValue(arg.required), alloc);
    return entry;
  };
  auto promptEntry = [&](const MCPPromptDescriptor& prompt) {
    JsonValue entry(rapidjson::kObjectType);
    jsonAddStringMembers(entry,
                         {{"name", prompt.name},
                          {"title", prompt.title, JsonTextPresence::UnlessEmpty},
                          {"description", prompt.description, JsonTextPresence::UnlessEmpty}},
                         alloc);
    // "arguments" is always present, as an empty array for a prompt that takes none.
    jsonAddMember(entry, "arguments", arrayOf(prompt.arguments, argumentEntry, alloc), alloc);
    return entry;
  };
  jsonAddMember(result, "prompts", arrayOf(ctx.info.prompts, promptEntry, alloc), alloc);
}

void promptsGet(const Context& ctx, const JsonValue* params, JsonValue& result, JsonAllocator& alloc) {
  const std::string_view name = jsonMemberString(params, "name");
  const auto& prompts = ctx.info.prompts;
  // Names are compared exactly. If two prompts share a name, the first in the manifest's order
  // wins.
  const auto prompt =
      std::find_if(prompts.begin(), prompts.end(), [&](const MCPPromptDescriptor& p) { return p.name == name; });
  if (prompt == prompts.end()) throw RequestError(kInvalidParams, "Unknown prompt: " + std::string(name));

  // Null when the request has no "arguments". Members not declared by the prompt are ignored,
  // never rejected.
  const JsonValue* args = jsonFindMember(params, "arguments");
  for (const auto& arg : prompt->arguments) {
    const JsonValue* value = jsonFindMember(args, arg.name);
    if (value != nullptr && !value->IsString()) {
      throw RequestError(kInvalidParams, "Prompt argument must be a string: " + arg.name);
    }
    // A required argument given as "" counts as missing: {"who":""} fails with "Missing prompt
    // argument: who".
    if (arg.required && (value == nullptr || value->GetStringLength() == 0)) {
      throw RequestError(kInvalidParams, "Missing prompt argument: " + arg.name);
    }
  }

  jsonAddOptionalStringMember(result, "description", prompt->description, alloc);
  JsonValue content(rapidjson::kObjectType);
  jsonAddStringMember(content, "type", "text", alloc);
  // The reply always holds exactly one message, from the user role, with the rendered template as
  // its text content.
  jsonAddStringMember(content, "text", renderPromptText(prompt->text, prompt->arguments, args), alloc);
  JsonValue message(rapidjson::kObjectType);
  jsonAddStringMember(message, "role", "user", alloc);
  jsonAddMember(message, "content", std::move(content), alloc);
  JsonValue messages(rapidjson::kArrayType);
  messages.PushBack(message, alloc);
  jsonAddMember(result, "messages", std::move(messages), alloc);
}

void resourcesList(const Context& ctx, const JsonValue*, JsonValue& result, JsonAllocator& alloc) {
  auto entry = [&](const MCPResourceDescriptor& resource) {
    JsonValue object(rapidjson::kObjectType);
    jsonAddStringMembers(object,
                         {{"uri", resource.uri},
                          {"name", resource.name},
                          {"title", resource.title, JsonTextPresence::UnlessEmpty},
                          {"description", resource.description, JsonTextPresence::UnlessEmpty},
                          {"mimeType", resource.mimeType, JsonTextPresence::UnlessEmpty}},
                         alloc);
    return object;
  };
  jsonAddMember(result, "resources", arrayOf(ctx.info.resources, entry, alloc), alloc);
}

void resourcesTemplatesList(const Context&, const JsonValue*, JsonValue& result, JsonAllocator& alloc) {
  // No resource templates are ever offered, so this is always an empty list.
  jsonAddMember(result, "resourceTemplates", JsonValue(rapidjson::kArrayType), alloc);
}

void resourcesRead(const Context& ctx, const JsonValue* params, JsonValue& result, JsonAllocator& alloc) {
  const std::string_view uri = jsonMemberString(params, "uri");
  const auto& resources = ctx.info.resources;
  const auto resource =
      std::find_if(resources.begin(), resources.end(), [&](const MCPResourceDescriptor& r) { return r.uri == uri; });
  if (resource == resources.end()) {
    // Per-request mode answers an unknown uri with kInvalidParams (-32602); otherwise the answer
    // is kResourceNotFound (-32002).
    throw RequestError(ctx.perRequestMode ? kInvalidParams : kResourceNotFound,
                       "Resource not found: " + std::string(uri));
  }
  JsonValue entry(rapidjson::kObjectType);
  jsonAddStringMember(entry, "uri", resource->uri, alloc);
  jsonAddOptionalStringMember(entry, "mimeType", resource->mimeType, alloc);
  // The resource's text is sent whole and unchanged, even when empty; only the mimeType goes
  // through the optional-member helper.
  jsonAddStringMember(entry, "text", resource->text, alloc);
  JsonValue contents(rapidjson::kArrayType);
  contents.PushBack(entry, alloc);
  jsonAddMember(result, "contents", std::move(contents), alloc);
}

}  // namespace handlers

}  // namespace vemo
