// Prompt rendering of the listings handlers, on its own for its tests.
#pragma once

#include "json/json.h"
#include "mcp/descriptors.h"

#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// Expands {{name}} placeholders of declared arguments; args may be null.
std::string renderPromptText(std::string_view text, const std::vector<MCPPromptArgument>& declared,
                             const JsonValue* args);

}  // namespace vemo
