// The request methods the engine answers, in one list: the engine's routing
// table is checked against it at compile time, and the bridge derives from it
// which messages its local server takes, so a method added to the engine
// cannot be forgotten by the bridge.
#pragma once

#include <string_view>

namespace vemo {

inline constexpr std::string_view kEngineMethods[] = {
    "initialize",     "server/discover", "ping",
    "tools/list",     "tools/call",      "prompts/list",
    "prompts/get",    "resources/list",  "resources/templates/list",
    "resources/read",
};

constexpr bool isEngineMethod(std::string_view method) {
  for (std::string_view known : kEngineMethods) {
    if (known == method) return true;
  }
  return false;
}

}  // namespace vemo
