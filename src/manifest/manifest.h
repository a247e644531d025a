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
  bool operator==(const MCPManifestProfile&) const = default;
};

struct MCPManifest {
  std::string version;
  std::string executable_stamp;
  MCPServerInfo server;
  std::vector<MCPManifestProfile> profiles;
  bool operator==(const MCPManifest&) const = default;
};

// Empty when the text breaks any rule of the format. Prints nothing.
std::optional<MCPManifest> parseManifest(std::string_view text);
// One element of a profile's "tools"; empty when it breaks a rule.
std::optional<MCPToolDescriptor> parseManifestTool(const JsonValue& value);

// Lookups shared by every provider that serves a manifest (the bridge's and
// the reference editor's), so both pick profiles and help texts alike.

// The tools of the profile named `profile`, or of the first profile when none
// has that name; empty when the manifest has no profile.
const std::vector<MCPToolDescriptor>& profileTools(const MCPManifest& manifest, std::string_view profile);
// Whether any profile lists a tool of this name.
bool manifestHasTool(const MCPManifest& manifest, std::string_view name);
// The help resource of a topic ("vemo://help/" and the topic), or null.
const MCPResourceDescriptor* findHelpResource(const MCPManifest& manifest, std::string_view topic);

}  // namespace vemo
