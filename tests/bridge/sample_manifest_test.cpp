// The sample manifest shipped for editor authors: it must load, offer help for
// every topic, and keep its output schemas true to both success and error
// results (clients check "structuredContent" against them even on errors).
#include "bridge/manifest_tool_provider.h"
#include "manifest/manifest.h"
#include "mcp/server.h"
#include "sample_manifest.h"  // generated at build time from samples/mcp_manifest.json
#include "support/collecting_channel.h"
#include "vemo_version.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vemo {
namespace {

using editor::sampleManifestText;

// Just enough JSON Schema for the sample: type, enum, const, properties,
// required, additionalProperties false, items, anyOf, oneOf, number and
// array bounds. Unknown keywords are ignored, as a validator would.
bool admits(const JsonValue& schema, const JsonValue& value);

// "integer" admits only values stored as integers, while "number" admits any number, so a value
// parsed as a double such as 2.5 is a number but not an integer. An unknown type name fails the
// test instead of passing quietly.
bool hasType(const JsonValue& value, std::string_view type) {
  if (type == "object") return value.IsObject();
  if (type == "array") return value.IsArray();
  if (type == "string") return value.IsString();
  if (type == "boolean") return value.IsBool();
  if (type == "null") return value.IsNull();
  if (type == "integer") return value.IsInt64() || value.IsUint64();
  if (type == "number") return value.IsNumber();
  ADD_FAILURE() << "unknown type " << type;
  return false;
}

// Checks each supported keyword in turn and returns false at the first one that fails. A schema
// that is not an object admits every value.
bool admits(const JsonValue& schema, const JsonValue& value) {
  if (!schema.IsObject()) return true;
  if (const JsonValue* type = jsonFindMember(&schema, "type")) {
    // "type" may be one name or an array of names, and any one of them matching suffices.
    bool any = type->IsString() && hasType(value, jsonStringView(*type));
    if (type->IsArray()) {
      for (const JsonValue& t : type->GetArray()) any = any || hasType(value, jsonStringView(t));
    }
    if (!any) return false;
  }
  if (const JsonValue* e = jsonFindMember(&schema, "enum")) {
    bool found = false;
    // Enum options are compared by JSON value equality.
    for (const JsonValue& option : e->GetArray()) found = found || option == value;
    if (!found) return false;
  }
  if (const JsonValue* c = jsonFindMember(&schema, "const"); c && !(*c == value)) return false;
  // Both bounds are inclusive and compared as doubles. For example, 64 passes a maximum of 64, and
  // 64.5 fails it.
  if (value.IsNumber()) {
    if (const JsonValue* min = jsonFindMember(&schema, "minimum"); min && value.GetDouble() < min->GetDouble())
      return false;
    if (const JsonValue* max = jsonFindMember(&schema, "maximum"); max && value.GetDouble() > max->GetDouble())
      return false;
  }
  if (value.IsObject()) {
    const JsonValue* properties = jsonFindMember(&schema, "properties");
    // Each member is checked against its own property schema. A member with no property schema
    // fails only when additionalProperties is false.
    for (const auto& member : value.GetObject()) {
      const JsonValue* sub = jsonFindMember(properties, jsonStringView(member.name));
      if (sub != nullptr && !admits(*sub, member.value)) return false;
      const JsonValue* extra = jsonFindMember(&schema, "additionalProperties");
      if (sub == nullptr && extra != nullptr && extra->IsFalse()) return false;
    }
    // Every name listed under "required" must be present, whatever its value.
    if (const JsonValue* required = jsonFindMember(&schema, "required")) {
      for (const JsonValue& name : required->GetArray()) {
        if (jsonFindMember(&value, jsonStringView(name)) == nullptr) return false;
      }
    }
  }
  if (value.IsArray()) {
    const JsonValue* items = jsonFindMember(&schema, "items");
    for (const JsonValue& item : value.GetArray()) {
      if (items != nullptr && !admits(*items, item)) return false;
    }
    // Item bounds are inclusive: minItems 2 admits [1,2] but not [1].
    if (const JsonValue* n = jsonFindMember(&schema, "minItems"); n && value.Size() < n->GetUint()) return false;
    if (const JsonValue* n = jsonFindMember(&schema, "maxItems"); n && value.Size() > n->GetUint()) return false;
  }
  // anyOf needs at least one branch to admit the value.
  if (const JsonValue* anyOf = jsonFindMember(&schema, "anyOf")) {
    bool any = false;
    for (const JsonValue& sub : anyOf->GetArray()) any = any || admits(sub, value);
    if (!any) return false;
  }
  // oneOf needs exactly one branch, so a value that two branches admit is refused.
  if (const JsonValue* oneOf = jsonFindMember(&schema, "oneOf")) {
    int count = 0;
    for (const JsonValue& sub : oneOf->GetArray()) count += admits(sub, value) ? 1 : 0;
    if (count != 1) return false;
  }
  return true;
}

// A parse error is reported as a test failure, but admits still runs on whatever document
// resulted.
bool admitsText(const std::string& schemaText, const std::string& valueText) {
  JsonDocument schema, value;
  jsonParse(schema, schemaText);
  jsonParse(value, valueText);
  EXPECT_FALSE(schema.HasParseError()) << schemaText;
  EXPECT_FALSE(value.HasParseError()) << valueText;
  return admits(schema, value);
}

// The manifest is parsed once, in a function-local static. If it fails to load, each call reports
// the failure and returns an empty manifest, so callers keep running and fail on their own checks.
const MCPManifest& sample() {
  static const std::optional<MCPManifest> manifest = parseManifest(sampleManifestText);
  if (!manifest) {
    ADD_FAILURE() << "the sample manifest does not load";
    static const MCPManifest empty;
    return empty;
  }
  return *manifest;
}

// Core must be a subset of full: each core tool appears in full with the same name, schemas and
// description, and full has strictly more tools.
TEST(SampleManifest, LoadsWithTwoProfilesFullOverCore) {
  const MCPManifest& m = sample();
  // The sample documents the current release's manifest.
  EXPECT_EQ(m.version, VEMO_VERSION_TEXT);
  EXPECT_EQ(m.executable_stamp, "");
  EXPECT_EQ(m.server.name, "vemo");
  EXPECT_FALSE(m.server.title.empty() || m.server.version.empty() || m.server.instructions.empty());
  ASSERT_EQ(m.profiles.size(), 2u);
  EXPECT_EQ(m.profiles[0].name, "core");
  EXPECT_EQ(m.profiles[1].name, "full");
  EXPECT_GT(m.profiles[1].tools.size(), m.profiles[0].tools.size());
  for (const MCPToolDescriptor& tool : m.profiles[0].tools) {
    bool same = false;
    for (const MCPToolDescriptor& other : m.profiles[1].tools) {
      same = same || (other.name == tool.name && other.inputSchema == tool.inputSchema &&
                      other.outputSchema == tool.outputSchema && other.description == tool.description);
    }
    EXPECT_TRUE(same) << tool.name << " of core is not the same in full";
  }
}

TEST(SampleManifest, HelpToolAndResourcesCoverEveryTopic) {
  const MCPManifest& m = sample();
  const MCPToolDescriptor* help = nullptr;
  // The help tool is looked up in the core profile. If it were listed twice, the last match would
  // be taken.
  for (const MCPToolDescriptor& tool : m.profiles.at(0).tools) {
    if (tool.name == "vemo_help") help = &tool;
  }
  ASSERT_NE(help, nullptr);
  JsonDocument schema;
  jsonParse(schema, help->inputSchema);
  // The enum under properties.topic must list the wire names in their exact order, not only as the
  // same set.
  const JsonValue* topics = jsonFindMember(jsonFindMember(jsonFindMember(&schema, "properties"), "topic"), "enum");
  ASSERT_NE(topics, nullptr);
  std::vector<std::string> listed;
  for (const JsonValue& t : topics->GetArray()) listed.emplace_back(jsonStringView(t));
  EXPECT_EQ(listed, helpTopicWireNames());

  for (const std::string& topic : helpTopicWireNames()) {
    int found = 0;
    for (const MCPResourceDescriptor& r : m.server.resources) {
      if (r.uri != "vemo://help/" + topic) continue;
      ++found;
      EXPECT_EQ(r.mimeType, "text/markdown") << topic;
      EXPECT_GT(r.text.size(), 100u) << topic;
      EXPECT_EQ(sanitizeUtf8(r.text), r.text) << topic;
    }
    EXPECT_EQ(found, 1) << topic;
  }
}

TEST(SampleManifest, PromptPlaceholdersAreDeclaredArguments) {
  const MCPManifest& m = sample();
  // Every prompt must declare at least one argument, and the placeholders it uses must equal the
  // declared names in both directions.
  ASSERT_FALSE(m.server.prompts.empty());
  for (const MCPPromptDescriptor& prompt : m.server.prompts) {
    std::set<std::string> declared;
    for (const MCPPromptArgument& a : prompt.arguments) declared.insert(a.name);
    EXPECT_FALSE(declared.empty()) << prompt.name;
    std::set<std::string> used;
    // Each "{{" is matched with the next "}}", and the text between them is the name; "Draw
    // {{shape}} in {{color}}" yields shape and color. An unclosed "{{" fails the prompt.
    for (size_t open = prompt.text.find("{{"); open != std::string::npos; open = prompt.text.find("{{", open + 2)) {
      const size_t close = prompt.text.find("}}", open + 2);
      ASSERT_NE(close, std::string::npos) << prompt.name;
      used.insert(prompt.text.substr(open + 2, close - open - 2));
    }
    EXPECT_EQ(used, declared) << prompt.name;
  }
}

TEST(SampleManifest, OutputSchemasAdmitSuccessAndErrorResults) {
  // What each tool returns on success, as the reference editor answers.
  const std::map<std::string, std::string> success = {
      {"vemo_help", R"({"topic":"overview","text":"# VEMO","ok":true})"},
      {"echo", R"({"text":"hi","padding":"xxxx"})"},
      {"get_editor_state",
       R"({"documents":[{"id":"d1","name":"Untitled","kind":"icon","width":32,"height":32,"layers":1,"modified":false}],)"
       R"("activeDocument":"d1","activeLayer":0,"foreground":"#000000","background":"#ffffffff"})"},
      {"new_document", R"({"document":"d2","width":32,"height":32})"},
      {"open_document", R"({"document":"d3","kind":"icon","images":5})"},
      {"undo", R"({"undone":1,"remaining":4})"},
      {"save_document", R"({"path":"C:\\icons\\app.ico","bytes":1234})"},
      {"add_layer", R"({"layer":1,"layers":2})"},
      {"remove_background", R"({"cleared":412})"},
  };
  // Only the structuredContent of the two error results is kept. Every output schema must admit
  // both error shapes as well as its success example.
  const std::vector<std::string> errors = {
      makeToolError(static_cast<int32_t>(ToolErrorCode::NO_DOCUMENT), "No document is open.", "Call new_document.")
          .structuredContent,
      makeToolError(static_cast<int32_t>(ToolErrorCode::INVALID_ARGUMENT), "Unknown help topic x", "")
          .structuredContent,
  };
  int checked = 0;
  // Only tools in full with an output schema are checked, and each one needs a success example.
  // The final count must equal the map's size, so an example for a tool without an output schema
  // fails the test.
  for (const MCPToolDescriptor& tool : sample().profiles.at(1).tools) {
    if (tool.outputSchema.empty()) continue;
    ++checked;
    SCOPED_TRACE(tool.name);
    const auto example = success.find(tool.name);
    ASSERT_NE(example, success.end()) << "no success example for this tool";
    EXPECT_TRUE(admitsText(tool.outputSchema, example->second));
    for (const std::string& error : errors) EXPECT_TRUE(admitsText(tool.outputSchema, error)) << error;
    // Neither shape: the schema must not be vacuous.
    EXPECT_FALSE(admitsText(tool.outputSchema, "{}"));
    // An "error" given as a string instead of an object must be refused too.
    EXPECT_FALSE(admitsText(tool.outputSchema, R"({"error":"text"})"));
  }
  EXPECT_EQ(checked, static_cast<int>(success.size()));
}

// Some hosts strip "default", "minimum", "maximum", "pattern", "maxItems" and
// "maxLength" before their model sees a schema: each parameter's description
// says what they said, so no host's model is left with a bare "integer".
void expectDescribed(const JsonValue& schema, const std::string& where) {
  // Only object schemas are checked. Descriptions are then checked recursively through properties
  // and items, with paths such as "tool.points[]".
  if (!schema.IsObject()) return;
  const std::string description(jsonMemberString(&schema, "description"));
  for (const char* keyword : {"default", "minimum", "maximum", "maxItems", "maxLength"}) {
    const JsonValue* value = jsonFindMember(&schema, keyword);
    if (value == nullptr) continue;
    // A string value is looked for as its bare text, and any other value as its JSON text. For
    // example, maximum 64 needs "64" in the description.
    const std::string text = value->IsString() ? std::string(jsonStringView(*value)) : jsonToString(*value);
    EXPECT_NE(description.find(text), std::string::npos)
        << where << ": the description \"" << description << "\" does not say " << keyword << " " << text;
  }
  // A pattern's value cannot be checked against prose, so it only requires some description.
  if (jsonFindMember(&schema, "pattern") != nullptr) {
    EXPECT_FALSE(description.empty()) << where << ": a pattern and no description of the form";
  }
  if (const JsonValue* properties = jsonFindMember(&schema, "properties"); properties && properties->IsObject()) {
    for (const auto& member : properties->GetObject()) {
      expectDescribed(member.value, where + "." + std::string(jsonStringView(member.name)));
    }
  }
  if (const JsonValue* items = jsonFindMember(&schema, "items")) expectDescribed(*items, where + "[]");
}

TEST(SampleManifest, ParameterDescriptionsStateTheirRangesAndDefaults) {
  for (const MCPToolDescriptor& tool : sample().profiles.at(1).tools) {
    JsonDocument schema;
    jsonParse(schema, tool.inputSchema);
    expectDescribed(schema, tool.name);
  }
}

using testing::CollectingChannel;

TEST(SampleManifest, ServesListingsAndHelpThroughTheEngine) {
  MCPManifest m = sample();
  MCPManifestToolProvider provider(&m);
  CollectingChannel channel;
  MCPServer server(channel, provider, m.server);
  // The hello line picks the "full" profile, so the tools/list reply below must have the full
  // profile's tool count.
  server.handleMessage(R"({"vemo_bridge":1,"bridge_version":"4.6","args":["--profile","full"]})");
  for (const char* method : {"initialize", "tools/list", "prompts/list", "resources/list"}) {
    channel.sent.clear();
    // No params are sent, so each listing method must succeed without them.
    server.handleMessage(std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + method + "\"}");
    ASSERT_EQ(channel.sent.size(), 1u);
    JsonDocument reply;
    jsonParse(reply, channel.sent[0]);
    EXPECT_NE(jsonFindMember(&reply, "result"), nullptr) << method << ": " << channel.sent[0];
    if (std::string_view(method) == "tools/list") {
      EXPECT_EQ(jsonFindMember(jsonFindMember(&reply, "result"), "tools")->Size(), m.profiles[1].tools.size());
    }
  }
  // Every topic must be answered without a tool error and echo its name, including "fonts", which
  // isLocalHelpCall does not count as local.
  for (const std::string& topic : helpTopicWireNames()) {
    channel.sent.clear();
    server.handleMessage(
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"vemo_help","arguments":{"topic":")" + topic +
        "\"}}}");
    ASSERT_EQ(channel.sent.size(), 1u);
    JsonDocument reply;
    jsonParse(reply, channel.sent[0]);
    const JsonValue* result = jsonFindMember(&reply, "result");
    ASSERT_NE(result, nullptr) << channel.sent[0];
    EXPECT_TRUE(jsonFindMember(result, "isError")->IsFalse()) << topic;
    EXPECT_EQ(jsonMemberString(jsonFindMember(result, "structuredContent"), "topic"), topic);
  }
}

}  // namespace
}  // namespace vemo
