// The manifest the editor writes: server identity, tools by profile, prompts
// and resources. Reading is all or nothing.
#pragma once

#include "mcp/descriptors.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

struct MCPManifestProfile {
  std::string name;
  std::vector<MCPToolDescriptor> tools;
};

struct MCPManifest {
  std::string version;
  std::string executable_stamp;
  MCPServerInfo server;
  std::vector<MCPManifestProfile> profiles;
};

// Empty when the text breaks any rule of the format. Prints nothing.
std::optional<MCPManifest> parseManifest(std::string_view text);
// One element of a profile's "tools"; empty when it breaks a rule.
std::optional<MCPToolDescriptor> parseManifestTool(const JsonValue& value);

}  // namespace vemo
