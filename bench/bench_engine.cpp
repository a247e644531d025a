// Speed of the engine's hot paths: a "ping" through the whole intake, a
// listing of 50 tools, and parse + serialise of a 1 MiB client message.
#include "json/json.h"
#include "mcp/server.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace vemo;

// Adds up the size of every reply the server sends and drops the text. The total stays observable
// after the loop, so the replies are not optimised away, and BM_HandleToolsList50 reports it as
// bytes processed.
class CountingChannel : public IMessageChannel {
 public:
  void send(std::string message) override { bytes += message.size(); }
  size_t bytes = 0;
};

// Supplies a fixed list of `count` descriptors built once in the constructor. hasTool is always
// false and callTool does nothing, so only the listing path does real work.
class ListingProvider : public IMCPToolProvider {
 public:
  explicit ListingProvider(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      // Every tool gets the same input schema with ranges, a pattern and an enum. Only indices
      // divisible by 5 get an output schema (0, 5, 10...), and the boolean after it is true for
      // even indices.
      tools.push_back({"tool_" + n,
                       "Tool " + n,
                       "Draws shape " + n + " on the active icon at the given place.",
                       R"({"type":"object","properties":{"x":{"type":"integer","minimum":0,"maximum":1024},)"
                       R"("y":{"type":"integer","minimum":0,"maximum":1024},"color":{"type":"string",)"
                       R"("pattern":"^#[0-9a-f]{6}$"},"mode":{"type":"string","enum":["fill","stroke","both"]}},)"
                       R"("required":["x","y"],"additionalProperties":false})",
                       i % 5 == 0 ? R"({"type":"object","properties":{"ok":{"type":"boolean"}}})" : "",
                       i % 2 == 0,
                       false,
                       {},
                       {}});
    }
  }
  // Returns a copy of the whole vector on each call, whatever the argument, so the copy is part of
  // what the list benchmark times.
  std::vector<MCPToolDescriptor> listTools(std::string_view) override { return tools; }
  bool hasTool(std::string_view) override { return false; }
  void callTool(std::shared_ptr<MCPToolCall>) override {}
  std::vector<MCPToolDescriptor> tools;
};

MCPServerInfo benchInfo() {
  MCPServerInfo info;
  info.name = "vemo";
  info.title = "VEMO";
  info.version = "4.6";
  return info;
}

// With zero tools, the loop measures only the intake of one message and its small reply.
void BM_HandlePing(benchmark::State& state) {
  CountingChannel channel;
  ListingProvider provider(0);
  MCPServer server(channel, provider, benchInfo());
  const std::string ping = R"({"jsonrpc":"2.0","id":12345,"method":"ping"})";
  for (auto _ : state) server.handleMessage(ping);
  benchmark::DoNotOptimize(channel.bytes);
}
BENCHMARK(BM_HandlePing);

void BM_HandleToolsList50(benchmark::State& state) {
  CountingChannel channel;
  ListingProvider provider(50);
  MCPServer server(channel, provider, benchInfo());
  const std::string list = R"({"jsonrpc":"2.0","id":"list-1","method":"tools/list"})";
  for (auto _ : state) server.handleMessage(list);
  // Counts reply bytes summed over all iterations, not request bytes.
  state.SetBytesProcessed(static_cast<int64_t>(channel.bytes));
}
BENCHMARK(BM_HandleToolsList50);

// About 1 MiB shaped like a real tool call: many small objects with numbers,
// short strings and some non-ASCII text, plus escapes.
std::string oneMiBMessage() {
  std::string text = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"draw","arguments":{"pixels":[)";
  // Appends objects until the text reaches 200 bytes short of 1 MiB (1048376). The last object can
  // overshoot that limit by its own length, and the closing tail is added after.
  for (size_t i = 0; text.size() < (1u << 20) - 200; ++i) {
    if (i > 0) text += ',';
    text += R"({"x":)" + std::to_string(i % 1024) + R"(,"y":)" + std::to_string((i * 7) % 1024) +
            R"(,"color":"#ff00aa","alpha":0.5,"label":"Pinsel \u00e9 \"kante\" \u20ac)" + std::to_string(i) + R"("})";
  }
  text += R"(],"note":"done"}}})";
  return text;
}

// About 1 MiB shaped like the large messages this bridge really carries: a
// tool result with a base64 PNG, as the editor's previews are.
std::string oneMiBImageMessage() {
  std::string text = R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"Preview of doc1."},)"
                     R"({"type":"image","data":")";
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each character is taken from the 64-letter alphabet by multiplying the index and keeping bits
  // of the product, so the data has no short repeating run. Filling stops 100 bytes short of 1
  // MiB.
  for (size_t i = 0; text.size() < (1u << 20) - 100; ++i) text += alphabet[(i * 2654435761u >> 7) % 64];
  text += R"(","mimeType":"image/png"}],"isError":false}})";
  return text;
}

// A fresh document is made each iteration, so parsing never reuses an earlier tree. Throughput
// counts input bytes per pass.
void BM_ParseAndSerialise1MiB(benchmark::State& state, std::string (*makeMessage)()) {
  const std::string text = makeMessage();
  for (auto _ : state) {
    JsonDocument doc;
    jsonParseMessage(doc, text);
    std::string out = jsonToString(doc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_ParseAndSerialise1MiB, dense, oneMiBMessage);
BENCHMARK_CAPTURE(BM_ParseAndSerialise1MiB, image, oneMiBImageMessage);

void BM_Parse1MiB(benchmark::State& state) {
  const std::string text = oneMiBMessage();
  for (auto _ : state) {
    JsonDocument doc;
    jsonParseMessage(doc, text);
    benchmark::DoNotOptimize(doc.IsObject());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Parse1MiB);

// The parse happens once before the loop, so only serialisation is timed. Bytes are still counted
// against the input text's size.
void BM_Serialise1MiB(benchmark::State& state) {
  const std::string text = oneMiBMessage();
  JsonDocument doc;
  jsonParseMessage(doc, text);
  for (auto _ : state) {
    std::string out = jsonToString(doc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Serialise1MiB);

}  // namespace

BENCHMARK_MAIN();
