// One relayed tool call with the editor connected: the request on its way to
// the editor and the answer on its way back, as the event loop drives them.
#include "bridge/core.h"
#include "bridge/hello.h"
#include "bridge/message_scan.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

// Every allocation of the process is counted, so that a benchmark can say
// how many its loop makes.
namespace {
std::atomic<long> allocations{0};
}  // namespace

// The replacements pair malloc with free themselves; GCC cannot see that
// through the inlined library calls.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
  // The lines come in storage the host reuses: what the core passes on is
  // taken back for the next line, as the host's queues give it back.
  std::string line;
  const long before = allocations.load();
  for (auto _ : state) {
    line.assign(request);
    auto&& toEditor = core.onClientLine(std::move(line));
    line = std::move(toEditor.toEditor.front());
    line.assign(answer);
    auto&& toClient = core.onEditorLine(std::move(line));
    line = std::move(toClient.toClient.front());
  }
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
  state.SetLabel(std::to_string(request.size()) + "-byte request");
}
BENCHMARK(BM_RelayToolCallRound);

void BM_ClassifyRequest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vemo::classifyClientMessage(request));
}
BENCHMARK(BM_ClassifyRequest);

}  // namespace

BENCHMARK_MAIN();
