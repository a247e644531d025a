// Reusable doubles for tests of the engine and of code built on it: a channel
// that collects every reply, and a tool provider whose behaviour per call is
// chosen by the test (complete now, later, twice, throw, drop the call).
#pragma once

#include "mcp/server.h"
#include "support/collecting_channel.h"

#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemo::testing {

// A text result the fake provider completes calls with: "<tool> done".
inline MCPToolResult doneResult(std::string_view tool) {
  MCPToolResult result;
  result.content.push_back(textContent(std::string(tool) + " done"));
  return result;
}

class FakeProvider : public IMCPToolProvider {
 public:
  enum class Mode {
    CompleteNow,          // complete inside callTool with `result`
    Later,                // keep the call in `held`; the test completes it
    CompleteTwice,        // complete twice inside callTool
    ThrowBeforeComplete,  // throw std::runtime_error(`throwText`)
    ThrowAfterComplete,   // complete, then throw
    Drop,                 // neither complete nor keep the call
  };

  std::vector<MCPToolDescriptor> listTools(std::string_view profile) override {
    profiles.emplace_back(profile);
    return tools;
  }

  bool hasTool(std::string_view name) override {
    for (const auto& known : toolNames) {
      if (known == name) return true;
    }
    return false;
  }

  void callTool(std::shared_ptr<MCPToolCall> call) override {
    calls.push_back(call);  // weak: records what the engine handed over
    switch (mode) {
      case Mode::CompleteNow:
        call->complete(result ? *result : doneResult(call->toolName));
        break;
      case Mode::Later:
        held.push_back(std::move(call));
        break;
      case Mode::CompleteTwice:
        call->complete(doneResult(call->toolName));
        call->complete(doneResult("second"));
        break;
      case Mode::ThrowBeforeComplete:
        throw std::runtime_error(throwText);
      case Mode::ThrowAfterComplete:
        call->complete(doneResult(call->toolName));
        throw std::runtime_error(throwText);
      case Mode::Drop:
        break;
    }
  }

  // Completes and releases the oldest held call.
  void completeHeld(MCPToolResult r) {
    auto call = std::move(held.front());
    held.pop_front();
    call->complete(std::move(r));
  }

  Mode mode = Mode::CompleteNow;
  std::vector<std::string> toolNames{"echo"};
  std::vector<MCPToolDescriptor> tools;
  std::optional<MCPToolResult> result;  // CompleteNow result; default doneResult
  std::string throwText = "boom";

  std::vector<std::string> profiles;              // every profile asked for
  std::vector<std::weak_ptr<MCPToolCall>> calls;  // every call handed over
  std::deque<std::shared_ptr<MCPToolCall>> held;  // calls kept in Later mode
};

// A server over the two doubles. The server is declared last so that it goes
// first, as its owner in the program destroys it before channel and provider.
struct EngineHarness {
  explicit EngineHarness(MCPServerInfo info = {})
      : server(std::make_unique<MCPServer>(channel, provider, std::move(info))) {}

  // Feeds the lines in order and returns every reply they caused.
  std::vector<std::string> feed(const std::vector<std::string>& lines) {
    for (const auto& line : lines) server->handleMessage(line);
    return channel.take();
  }
  std::vector<std::string> feed(std::initializer_list<std::string> lines) {
    return feed(std::vector<std::string>(lines));
  }
  std::vector<std::string> feed(std::string_view line) { return feed(std::vector<std::string>{std::string(line)}); }

  CollectingChannel channel;
  FakeProvider provider;
  std::unique_ptr<MCPServer> server;
};

}  // namespace vemo::testing
