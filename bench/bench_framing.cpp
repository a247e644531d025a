// Framing throughput: long lines (image payloads) and many short lines
// (ordinary requests), in the 64 KiB chunks the readers deliver.
#include "wire/line_framer.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Repeats one line of `lineBytes` (its last byte a newline) until the stream reaches at least
// `totalBytes`. The reserve covers the overshoot of at most one line.
std::string makeStream(size_t lineBytes, size_t totalBytes) {
  std::string line(lineBytes, 'a');
  line.back() = '\n';
  std::string stream;
  stream.reserve(totalBytes + lineBytes);
  while (stream.size() < totalBytes) stream += line;
  return stream;
}

// A new framer is made each pass, so no partial line carries over. The 64 KiB slices ignore line
// ends, so long lines span many chunks.
void feedChunks(benchmark::State& state, const std::string& stream) {
  const size_t chunk = 65536;
  for (auto _ : state) {
    vemo::LineFramer framer(vemo::maxMessageBytes);
    size_t lines = 0;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      lines += framer.feed(std::string_view(stream).substr(at, chunk)).size();
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_FrameLongLines(benchmark::State& state) {
  // 64 MiB of 1 MiB lines is 64 lines, and of 16 MiB lines is 4.
  const std::string stream = makeStream(static_cast<size_t>(state.range(0)), 64u << 20);
  feedChunks(state, stream);
}
BENCHMARK(BM_FrameLongLines)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void BM_FrameShortLines(benchmark::State& state) {
  const std::string stream = makeStream(static_cast<size_t>(state.range(0)), 16u << 20);
  feedChunks(state, stream);
  // Each pass yields stream.size()/200 lines (about 83886). Multiplied by the iterations and
  // marked as a rate, this becomes lines per second.
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) *
                             static_cast<double>(stream.size() / static_cast<size_t>(state.range(0))),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameShortLines)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
