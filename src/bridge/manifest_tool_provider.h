// Tools from the manifest, by profile, and the one tool the bridge runs
// itself: the help tool, answered from the manifest's help resources.
#pragma once

#include "manifest/manifest.h"
#include "mcp/tool_call.h"

#include <string>
#include <string_view>
#include <vector>

namespace vemo {

enum class HelpTopic : int {
#define VEMO_HELP_TOPIC(name) name,
#include "bridge/help_topics.def"
};

// Wire names indexed by HelpTopic: the enumerator names in lower case.
const std::vector<std::string>& helpTopicWireNames();

// Whether the bridge can answer this call without the editor.
bool isLocalHelpCall(std::string_view toolName, const JsonValue* arguments);

class MCPManifestToolProvider : public IMCPToolProvider {
 public:
  explicit MCPManifestToolProvider(const MCPManifest* manifest) : manifest_(manifest) {}
  std::vector<MCPToolDescriptor> listTools(std::string_view profile) override;
  bool hasTool(std::string_view name) override;
  void callTool(std::shared_ptr<MCPToolCall> call) override;

 private:
  const MCPManifest* manifest_;
};

}  // namespace vemo
