// Reader of mcp_manifest.json. One rule broken anywhere rejects the whole
// file: a partial manifest would offer tools or help the editor never wrote.
#include "manifest/manifest.h"

#include "manifest/manifest_scan.h"

#include "mcp/server.h"

#include <initializer_list>
#include <type_traits>
#include <utility>

namespace vemo {

namespace {

std::string memberString(const JsonValue* object, std::string_view name) {
  return std::string(jsonMemberString(object, name));
}

// One row of readTexts: a member of the manifest and the field it fills.
template <class Descriptor>
struct TextField {
  std::string_view name;
  std::string Descriptor::*field;
};

// Fills the text fields of a descriptor from a table, so each descriptor
// says in one place which members it takes. A member that is absent or not a
// string leaves its field empty.
template <class Descriptor>
void readTexts(const JsonValue* object, Descriptor& into,
               std::initializer_list<TextField<std::type_identity_t<Descriptor>>> fields) {
  for (const auto& row : fields) into.*(row.field) = memberString(object, row.name);
}

std::optional<bool> hint(const JsonValue* annotations, std::string_view name) {
  const JsonValue* value = jsonFindMember(annotations, name);
  if (value == nullptr || !value->IsBool()) return std::nullopt;
  return value->GetBool();
}

// An optional list is read only when it is an array; anything else counts
// as an empty list.
const JsonValue* optionalArray(const JsonValue* object, std::string_view name) {
  const JsonValue* value = jsonFindMember(object, name);
  return value != nullptr && value->IsArray() ? value : nullptr;
}

// "format" must be the integer 1 as written: 1.0 and 1e0 parse to doubles,
// which IsInt64/IsUint64 reject.
bool formatIsOne(const JsonValue* format) {
  if (format == nullptr || !jsonIsInteger(*format)) return false;
  return format->IsUint64() ? format->GetUint64() == 1 : format->GetInt64() == 1;
}

bool readPrompt(const JsonValue& value, MCPPromptDescriptor& prompt) {
  if (!value.IsObject()) return false;
  using P = MCPPromptDescriptor;
  readTexts(&value, prompt,
            {{"name", &P::name}, {"title", &P::title}, {"description", &P::description}, {"text", &P::text}});
  if (const JsonValue* args = optionalArray(&value, "arguments")) {
    for (const JsonValue& element : args->GetArray()) {
      if (!element.IsObject()) return false;
      MCPPromptArgument argument;
      argument.name = memberString(&element, "name");
      argument.description = memberString(&element, "description");
      const JsonValue* required = jsonFindMember(&element, "required");
      argument.required = required != nullptr && required->IsTrue();
      prompt.arguments.push_back(std::move(argument));
    }
  }
  return true;
}

bool readResource(const JsonValue& value, MCPResourceDescriptor& resource) {
  if (!value.IsObject()) return false;
  using R = MCPResourceDescriptor;
  readTexts(&value, resource,
            {{"uri", &R::uri},
             {"name", &R::name},
             {"title", &R::title},
             {"description", &R::description},
             {"mimeType", &R::mimeType},
             {"text", &R::text}});
  return true;
}

}  // namespace

std::optional<MCPToolDescriptor> parseManifestTool(const JsonValue& value) {
  if (!value.IsObject()) return std::nullopt;
  MCPToolDescriptor tool;
  tool.name = memberString(&value, "name");
  tool.title = memberString(&value, "title");
  tool.description = memberString(&value, "description");
  const JsonValue* input = jsonFindMember(&value, "inputSchema");
  if (tool.name.empty() || input == nullptr || !input->IsObject()) return std::nullopt;
  // A name is looked up byte for byte: one that would go out cleaned could
  // never be called.
  if (!isWellFormedUtf8(tool.name)) return std::nullopt;
  const JsonValue* output = jsonFindMember(&value, "outputSchema");
  // A schema goes out inside "tools/list" (reply, result, tools, the tool):
  // it must fit in what a client's reader, ours included, takes from there.
  constexpr size_t schemaDepth = maxMessageNesting - 4;
  if (jsonDeeperThan(*input, schemaDepth)) return std::nullopt;
  if (output != nullptr && output->IsObject() && jsonDeeperThan(*output, schemaDepth)) return std::nullopt;
  // Schemas are copied out to the client as they are stored: stored clean,
  // so "tools/list" stays valid UTF-8 and carries each name once.
  tool.inputSchema = jsonToCleanString(*input);
  if (output != nullptr && output->IsObject()) tool.outputSchema = jsonToCleanString(*output);
  const JsonValue* annotations = jsonFindMember(&value, "annotations");
  if (annotations != nullptr && annotations->IsObject()) {
    tool.readOnlyHint = hint(annotations, "readOnlyHint");
    tool.destructiveHint = hint(annotations, "destructiveHint");
    tool.idempotentHint = hint(annotations, "idempotentHint");
    tool.openWorldHint = hint(annotations, "openWorldHint");
  }
  return tool;
}

std::optional<MCPManifest> parseManifest(std::string_view text) {
  // The document costs most of a start: the plain text an editor writes is
  // read without one.
  if (std::optional<MCPManifest> manifest = scanManifest(text)) return manifest;
  return parseManifestFromDocument(text);
}

std::optional<MCPManifest> parseManifestFromDocument(std::string_view text) {
  JsonDocument doc;
  jsonParse(doc, text);
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  const JsonValue* root = &doc;
  if (!formatIsOne(jsonFindMember(root, "format"))) return std::nullopt;

  MCPManifest manifest;
  manifest.version = memberString(root, "version");
  manifest.executable_stamp = memberString(root, "executable_stamp");

  const JsonValue* server = jsonFindMember(root, "server");
  if (server == nullptr || !server->IsObject()) return std::nullopt;
  readTexts(server, manifest.server,
            {{"name", &MCPServerInfo::name},
             {"title", &MCPServerInfo::title},
             {"version", &MCPServerInfo::version},
             {"instructions", &MCPServerInfo::instructions}});

  const JsonValue* profiles = jsonFindMember(root, "profiles");
  if (profiles == nullptr || !profiles->IsArray() || profiles->Empty()) return std::nullopt;
  for (const JsonValue& element : profiles->GetArray()) {
    const JsonValue* tools = jsonFindMember(&element, "tools");
    if (tools == nullptr || !tools->IsArray()) return std::nullopt;
    MCPManifestProfile profile;
    for (const JsonValue& toolValue : tools->GetArray()) {
      std::optional<MCPToolDescriptor> tool = parseManifestTool(toolValue);
      if (!tool) return std::nullopt;
      profile.tools.push_back(std::move(*tool));
    }
    profile.name = memberString(&element, "name");
    manifest.profiles.push_back(std::move(profile));
  }

  if (const JsonValue* prompts = optionalArray(root, "prompts")) {
    for (const JsonValue& element : prompts->GetArray()) {
      MCPPromptDescriptor prompt;
      if (!readPrompt(element, prompt)) return std::nullopt;
      manifest.server.prompts.push_back(std::move(prompt));
    }
  }
  if (const JsonValue* resources = optionalArray(root, "resources")) {
    for (const JsonValue& element : resources->GetArray()) {
      MCPResourceDescriptor resource;
      if (!readResource(element, resource)) return std::nullopt;
      manifest.server.resources.push_back(std::move(resource));
    }
  }
  return manifest;
}

const std::vector<MCPToolDescriptor>& profileTools(const MCPManifest& manifest, std::string_view profile) {
  static const std::vector<MCPToolDescriptor> none;
  if (manifest.profiles.empty()) return none;
  for (const MCPManifestProfile& p : manifest.profiles) {
    if (p.name == profile) return p.tools;
  }
  return manifest.profiles.front().tools;
}

bool manifestHasTool(const MCPManifest& manifest, std::string_view name) {
  for (const MCPManifestProfile& p : manifest.profiles) {
    for (const MCPToolDescriptor& tool : p.tools) {
      if (tool.name == name) return true;
    }
  }
  return false;
}

const MCPResourceDescriptor* findHelpResource(const MCPManifest& manifest, std::string_view topic) {
  constexpr std::string_view prefix = "vemo://help/";
  for (const MCPResourceDescriptor& resource : manifest.server.resources) {
    const std::string_view uri = resource.uri;
    if (uri.size() == prefix.size() + topic.size() && uri.starts_with(prefix) && uri.ends_with(topic)) {
      return &resource;
    }
  }
  return nullptr;
}

}  // namespace vemo
