// The manifest's tools, per profile, and the help tool that the bridge runs
// itself so that help keeps working while the editor cannot be reached.
#include "bridge/manifest_tool_provider.h"

#include <iterator>
#include <string_view>
#include <utility>

namespace vemo {

namespace {

constexpr std::string_view helpToolName = "vemo_help";

// Enumerator names in value order; the wire names are these in lower case.
constexpr std::string_view helpTopicEnumerators[] = {
#define VEMO_HELP_TOPIC(name) #name,
#include "bridge/help_topics.def"
};

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

const JsonValue* topicMember(const JsonValue* arguments) {
  const JsonValue* topic = jsonFindMember(arguments, "topic");
  return topic != nullptr && topic->IsString() ? topic : nullptr;
}

}  // namespace

const std::vector<std::string>& helpTopicWireNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    list.reserve(std::size(helpTopicEnumerators));
    for (std::string_view name : helpTopicEnumerators) list.push_back(lowerAscii(name));
    return list;
  }();
  return names;
}

bool isLocalHelpCall(std::string_view toolName, const JsonValue* arguments) {
  if (toolName != helpToolName) return false;
  const JsonValue* topic = topicMember(arguments);
  if (topic == nullptr) return true;
  const std::string_view text = jsonStringView(*topic);
  const std::vector<std::string>& names = helpTopicWireNames();
  for (size_t i = 0; i < names.size(); ++i) {
    // The font list is read from the running editor, not from the manifest.
    if (names[i] == text) return i != static_cast<size_t>(HelpTopic::FONTS);
  }
  // Unknown topics are answered locally too: with the manifest's resource
  // when it has one, else with the unknown-topic result.
  return true;
}

std::vector<MCPToolDescriptor> MCPManifestToolProvider::listTools(std::string_view profile) {
  return profileTools(*manifest_, profile);
}

bool MCPManifestToolProvider::hasTool(std::string_view name) { return manifestHasTool(*manifest_, name); }

void MCPManifestToolProvider::callTool(std::shared_ptr<MCPToolCall> call) {
  if (call->toolName != helpToolName) {
    MCPToolResult result;
    result.content.push_back(textContent("Internal error: tool call not forwarded."));
    result.isError = true;
    call->complete(std::move(result));
    return;
  }
  const JsonValue* topicValue = topicMember(&call->arguments);
  const std::string_view topic =
      topicValue != nullptr ? jsonStringView(*topicValue) : std::string_view(helpTopicWireNames().front());

  const MCPResourceDescriptor* found = findHelpResource(*manifest_, topic);
  if (found == nullptr) {
    call->complete(makeToolError(static_cast<int32_t>(ToolErrorCode::INVALID_ARGUMENT),
                                 sanitizeUtf8("Unknown help topic " + std::string(topic)), ""));
    return;
  }

  JsonDocument doc;
  doc.SetObject();
  jsonAddStringMember(doc, "topic", topic, doc.GetAllocator());
  jsonAddStringMember(doc, "text", found->text, doc.GetAllocator());
  jsonAddMember(doc, "ok", JsonValue(true), doc.GetAllocator());
  MCPToolResult result;
  result.content.push_back(textContent(found->text));
  result.structuredContent = jsonToString(doc);
  call->complete(std::move(result));
}

}  // namespace vemo
