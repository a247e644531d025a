// A manifest small enough to read at a glance that still reaches every local
// answer: a profile with the help tool, a prompt with an argument, and one
// help resource.
#pragma once

#include "manifest/manifest.h"

namespace vemo::fuzz {

inline MCPManifest smallManifest() {
  MCPManifest m;
  m.version = "4.6";
  m.server.name = "vemo";
  m.server.prompts.push_back({"p", "", "", {{"who", "", true}}, "Hello {{who}}"});
  m.server.resources.push_back({"vemo://help/overview", "overview", "", "", "text/markdown", "Overview"});
  MCPManifestProfile profile;
  profile.name = "core";
  profile.tools.push_back({"vemo_help", "", "", R"({"type":"object"})", "", {}, {}, {}, {}});
  m.profiles.push_back(std::move(profile));
  return m;
}

}  // namespace vemo::fuzz
