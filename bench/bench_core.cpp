// One relayed tool call with the editor connected: the request on its way to
// the editor and the answer on its way back, as the event loop drives them.
#include "bridge/core.h"
#include "bridge/hello.h"
#include "bridge/message_scan.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

vemo::MCPManifest benchManifest() {
  vemo::MCPManifest m;
  m.version = "4.6";
  m.server.name = "vemo";
  m.profiles.push_back({"core",
                        {{"vemo_help", "", "", R"({"type":"object"})", "", {}, {}, {}, {}},
                         {"draw_shape", "", "", R"({"type":"object"})", "", {}, {}, {}, {}}}});
  return m;
}

// About 200 bytes, like an ordinary drawing call.
const std::string request =
    R"({"jsonrpc":"2.0","id":12345,"method":"tools/call","params":{"name":"draw_shape","arguments":)"
    R"({"shape":"rectangle","points":[[2,2],[29,29]],"color":"#3366ccff","fill":true,"width":1,"antialias":false}}})";
const std::string answer =
    R"({"jsonrpc":"2.0","id":12345,"result":{"content":[{"type":"text","text":"Drew a rectangle."}],"isError":false}})";

void BM_RelayToolCallRound(benchmark::State& state) {
  vemo::MCPBridgeCore core(vemo::buildHello({"--profile", "core"}), benchManifest());
  core.onClientMessage(request);
  core.onConnected();
  core.onEditorMessage(answer);
  for (auto _ : state) {
    vemo::BridgeOutputs toEditor = core.onClientMessage(request);
    vemo::BridgeOutputs toClient = core.onEditorMessage(answer);
    benchmark::DoNotOptimize(toEditor);
    benchmark::DoNotOptimize(toClient);
  }
  state.SetLabel(std::to_string(request.size()) + "-byte request");
}
BENCHMARK(BM_RelayToolCallRound);

void BM_ClassifyRequest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vemo::classifyMessage(request));
}
BENCHMARK(BM_ClassifyRequest);

}  // namespace

BENCHMARK_MAIN();
