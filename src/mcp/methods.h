// The request methods the engine answers and how it answers each, made from
// the one list in methods.def.
#pragma once

#include <string_view>

namespace vemo {

// When the answer to a method is made; see methods.def.
enum class MethodAnswer { Each, Once, Later };

struct EngineMethod {
  std::string_view name;
  MethodAnswer answer;
  bool listing;
};

inline constexpr EngineMethod kEngineMethods[] = {
#define VEMO_METHOD(name, handler, answer, listing) {name, MethodAnswer::answer, listing},
#include "mcp/methods.def"
};

// The entry of `method`, or null when the engine does not know it.
constexpr const EngineMethod* findEngineMethod(std::string_view method) {
  for (const EngineMethod& known : kEngineMethods) {
    if (known.name == method) return &known;
  }
  return nullptr;
}

constexpr bool isEngineMethod(std::string_view method) { return findEngineMethod(method) != nullptr; }

// A method the engine answers by itself: all of them but the tool calls.
constexpr bool isSelfAnsweredMethod(std::string_view method) {
  const EngineMethod* known = findEngineMethod(method);
  return known != nullptr && known->answer != MethodAnswer::Later;
}

}  // namespace vemo
