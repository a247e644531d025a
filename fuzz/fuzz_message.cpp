// Feeds one message, as the assistant or the editor might send it, through
// the engine's intake and the bridge's routing in every connection state.
#include "bridge/core.h"
#include "mcp/server.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

class CompletingProvider : public vemo::IMCPToolProvider {
 public:
  std::vector<vemo::MCPToolDescriptor> listTools(std::string_view) override {
    return {vemo::MCPToolDescriptor{"t", "", "", R"({"type":"object"})", "", {}, {}, {}, {}}};
  }
  bool hasTool(std::string_view name) override { return name == "t"; }
  void callTool(std::shared_ptr<vemo::MCPToolCall> call) override {
    call->complete(vemo::makeToolError(0, "no", ""));
  }
};

class NullChannel : public vemo::IMessageChannel {
 public:
  void send(std::string) override {}
};

vemo::MCPManifest smallManifest() {
  vemo::MCPManifest m;
  m.version = "4.6";
  m.server.name = "vemo";
  m.server.prompts.push_back({"p", "", "", {{"who", "", true}}, "Hello {{who}}"});
  m.server.resources.push_back({"vemo://help/overview", "overview", "", "", "text/markdown", "Overview"});
  vemo::MCPManifestProfile profile;
  profile.name = "core";
  profile.tools.push_back({"vemo_help", "", "", R"({"type":"object"})", "", {}, {}, {}, {}});
  m.profiles.push_back(std::move(profile));
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  NullChannel channel;
  CompletingProvider provider;
  vemo::MCPServer server(channel, provider, vemo::MCPServerInfo{});
  server.handleMessage(text);
  server.handleMessage(text);

  vemo::classifyMessage(text);
  vemo::MCPBridgeCore core(vemo::buildHello({"--profile", "core"}), smallManifest());
  core.onClientMessage(text);
  core.onConnectFailed("Cannot reach VEMO: fuzz. Ask the user to start Vemora.");
  core.onClientMessage(text);
  core.onConnected();
  core.onClientMessage(text);
  core.onEditorMessage(text);
  core.onEditorLost();
  return 0;
}
