// Feeds messages, as the assistant or the editor might send them, through the
// engine's intake and the bridge's routing in every connection state. The
// input is one message per line, so a call can be cancelled while in flight.
//
// The engine's tool provider acts by tool name: "t" completes at once, "hold"
// keeps the call until the input ends (cancellable meanwhile), "drop" lets it
// go uncompleted (abandonment), "throw" throws, and every other tool the
// engine refuses. Every reply the engine writes must be one well-formed JSON
// object (strings in valid UTF-8), whatever the input.
#include "bridge/core.h"
#include "bridge/hello.h"
#include "bridge/message_scan.h"
#include "mcp/server.h"
#include "small_manifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

class ScriptedProvider : public vemo::IMCPToolProvider {
 public:
  std::vector<vemo::MCPToolDescriptor> listTools(std::string_view) override {
    return {vemo::MCPToolDescriptor{"t", "", "", R"({"type":"object"})", "", {}, {}, {}, {}}};
  }
  bool hasTool(std::string_view name) override {
    return name == "t" || name == "hold" || name == "drop" || name == "throw";
  }
  void callTool(std::shared_ptr<vemo::MCPToolCall> call) override {
    if (call->toolName == "t") {
      call->complete(vemo::makeToolError(0, "no", ""));
    } else if (call->toolName == "throw") {
      throw std::runtime_error("thrown \xC3\x28");
    } else if (call->toolName == "hold") {
      held.push_back(std::move(call));
    }
    // "drop": the call goes with the last pointer to it, uncompleted.
  }
  std::vector<std::shared_ptr<vemo::MCPToolCall>> held;
};

class CheckingChannel : public vemo::IMessageChannel {
 public:
  void send(std::string message) override {
    vemo::JsonDocument doc;
    vemo::jsonParseMessage(doc, message);
    if (doc.HasParseError() || !doc.IsObject()) std::abort();
  }
};

std::vector<std::string_view> splitLines(std::string_view input) {
  std::vector<std::string_view> lines;
  for (;;) {
    const size_t end = input.find('\n');
    lines.push_back(input.substr(0, end));
    if (end == std::string_view::npos) return lines;
    input.remove_prefix(end + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> lines = splitLines(std::string_view(reinterpret_cast<const char*>(data), size));

  CheckingChannel channel;
  ScriptedProvider provider;
  {
    vemo::MCPServer server(channel, provider, vemo::MCPServerInfo{});
    for (std::string_view line : lines) server.handleMessage(line);
    // Half the held calls finish while the server lives (cancelled ones
    // silently), the rest after it is gone, when they must do nothing.
    for (size_t i = 0; i < provider.held.size(); i += 2) provider.held[i]->complete(vemo::makeToolError(0, "late", ""));
  }
  for (auto& call : provider.held) call->complete(vemo::makeToolError(0, "too late", ""));

  vemo::MCPBridgeCore core(vemo::buildHello({"--profile", "core"}), vemo::fuzz::smallManifest());
  for (std::string_view text : lines) {
    vemo::judgeEditorLine(text);
    core.onClientMessage(text);
    core.onConnectFailed("Cannot reach VEMO: fuzz. Ask the user to start Vemora.");
    core.onClientMessage(text);
    core.onConnected();
    core.onClientMessage(text);
    core.onEditorMessage(text);
    core.onEditorLost();
  }
  return 0;
}
