// End-to-end speed of the real bridge against floors built beside it, in
// one run and interleaved (bridge, floor, bridge, floor...) so that both see
// the same machine: a program that answers each line with a fixed reply (and
// the same 51-tool listing for "tools/list"), and a plain byte relay between
// its standard streams and the socket of a minimal echo editor. Large echoes
// are also set against the same relay forwarding whole lines only, the least
// any relay that must see a line's end before passing it on can do, and
// sequential ping against the fixed reply waiting in poll before each read,
// as a program that waits on more than one peer must. Start-up is the
// median of 20 starts a round, each spawned as a small launcher would.
// Prints each figure with its ratio to its floor. Run a Release build:
//
//   cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=Release && cmake --build build/rel -j4
//   build/rel/bin/bench_e2e [rounds [part of a figure's name]]
//
// The Windows build runs the same figures under Wine against Win32 floors
// (standard handles, a named pipe), each child on anonymous pipes from
// CreateProcessW as an assistant's host starts the bridge; see the README.
#include "system.h"

#include "manifest/freshness.h"
#include "version/version.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vemo::bench::Child;
using vemo::bench::programFile;

namespace {

std::string ping(int id) { return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})", id) + "\n"; }
std::string call(int id, size_t padding = 0) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"draw","arguments":{{}},)"
                     R"("_meta":{{"pad":"{}"}}}}}})",
                     id, std::string(padding, 'p')) +
         "\n";
}
const std::string initialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"bench","version":"1"}}})"
    "\n";
const std::string toolsList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                              "\n";

// A manifest of 51 tools in one profile, stamped for the editor copy beside
// the bridge so the bridge takes it as current.
std::string manifestText(const fs::path& editor) {
  std::string tools;
  for (int i = 0; i < 51; ++i) {
    if (i > 0) tools += ",";
    tools += fmt::format(
        R"({{"name":"tool_{:02}","title":"Tool {}","description":"{}","inputSchema":{{"type":"object",)"
        R"("properties":{{"document":{{"type":"string","description":"{}"}},"size":{{"type":"integer","minimum":1,)"
        R"("maximum":1024}}}},"required":["document"]}}}})",
        i, i, std::string(420, 'd'), std::string(200, 'e'));
  }
  return fmt::format(
      R"({{"format":1,"version":"{}","executable_stamp":"{}","server":{{"name":"vemo","version":"4.6"}},)"
      R"("profiles":[{{"name":"core","tools":[{}]}}]}})",
      vemo::bridgeVersion(), vemo::executableStamp(editor), tools);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sequential requests: the rate in messages per second.
double sequential(Child& child, const std::string& (*make)(int), int count) {
  const auto begin = Clock::now();
  for (int i = 0; i < count; ++i) {
    child.write(make(i));
    child.readLine();
  }
  return count / seconds(Clock::now() - begin);
}

double pipelined(Child& child, const std::function<std::string(int)>& make, int count) {
  std::string all;
  for (int i = 0; i < count; ++i) all += make(i);
  const auto begin = Clock::now();
  std::thread writer([&] { child.write(all); });
  for (int i = 0; i < count; ++i) child.readLine();
  writer.join();
  return count / seconds(Clock::now() - begin);
}

// Who a figure is taken from, in the order of each round.
enum Side { Bridge = 0, Floor = 1, SecondFloor = 2, Sides = 3 };

struct Figure {
  std::string name;
  std::string unit;
  bool higherIsBetter = true;
  std::string secondFloor;  // what the second floor is; empty when there is none
  std::vector<double> values[Sides];

  // The printed name of the row that sets the bridge against `side`.
  std::string row(Side side) const { return side == SecondFloor ? name + ", against " + secondFloor : name; }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  // A start is short and noisy: each round takes many, and the figure is
  // the median of them all.
  const int startsPerRound = 20;
  const std::string filter = argc > 2 ? argv[2] : "";  // only the figures whose name holds it
  vemo::bench::prepareProcess();
  const fs::path bin = vemo::bench::programFolder();
  const fs::path dir = fs::temp_directory_path() / fmt::format("vemo-bench-{}", vemo::bench::currentProcessId());
  fs::create_directories(dir / "data");
  const std::string bridgeFile = programFile("vemo-mcp"), editorFile = programFile("vemo");
  fs::copy_file(bin / bridgeFile, dir / bridgeFile);
  fs::copy_file(bin / editorFile, dir / editorFile);
  std::ofstream(dir / "data" / "store-settings-here.txt") << "";
  std::ofstream(dir / "data" / "mcp_manifest.json") << manifestText(dir / editorFile);
  const std::string endpoint = vemo::bench::echoEndpoint(dir);
  Child echoEditor({(bin / programFile("bench_echo_editor")).string(), endpoint}, {});
  vemo::bench::waitForEndpoint(endpoint);

  const std::vector<std::string> env = {"VEMO_MCP_ENDPOINT=" + endpoint};
  auto bridge = [&] {
    return std::make_unique<Child>(std::vector<std::string>{(dir / bridgeFile).string(), "--no-start"}, env);
  };
  // The floor replays the bridge's own listing bytes.
  {
    auto b = bridge();
    b->write(toolsList);
    std::ofstream(dir / "listing.json", std::ios::binary) << b->readLine() << "\n";
  }
  auto replyFloor = [&](bool waitInPoll) {
    std::vector<std::string> args = {(bin / programFile("bench_floor_reply")).string(),
                                     (dir / "listing.json").string()};
    if (waitInPoll) args.push_back("--poll");
    return std::make_unique<Child>(args, std::vector<std::string>{});
  };
  auto relayFloor = [&](bool wholeLines) {
    std::vector<std::string> args = {(bin / programFile("bench_floor_relay")).string(), endpoint};
    if (wholeLines) args.push_back("--lines");
    return std::make_unique<Child>(args, std::vector<std::string>{});
  };

  Figure startUp{"start-up to the initialize reply", "ms", false, "", {}};
  Figure pingRate{"sequential ping", "msg/s", true, vemo::bench::waitingReplyFloor, {}};
  Figure listRate{"sequential tools/list (51 tools)", "msg/s", true, "", {}};
  Figure pipelinedPing{"pipelined ping", "msg/s", true, "", {}};
  Figure callRate{"sequential relayed tools/call", "msg/s", true, "", {}};
  Figure pipelinedCalls{"pipelined relayed tools/call", "msg/s", true, "", {}};
  Figure echo1{"1 MiB echo each way", "ms", false, "a line relay", {}};
  Figure echo8{"8 MiB echo each way", "ms", false, "a line relay", {}};
  Figure echoRss{"peak RSS, 8 MiB each way", "MB", false, "a line relay", {}};
  const std::vector<Figure*> figures = {&startUp,        &pingRate, &listRate, &pipelinedPing, &callRate,
                                        &pipelinedCalls, &echo1,    &echo8,    &echoRss};

  static std::string pingText, listText, callText;
  auto pingOf = [](int i) -> const std::string& { return pingText = ping(i); };
  auto listOf = [](int) -> const std::string& { return toolsList; };
  auto callOf = [](int i) -> const std::string& { return callText = call(i); };
  auto wanted = [&](std::initializer_list<const Figure*> some) {
    for (const Figure* f : some) {
      if (filter.empty() || f->row(Floor).find(filter) != std::string::npos ||
          (!f->secondFloor.empty() && f->row(SecondFloor).find(filter) != std::string::npos)) {
        return true;
      }
    }
    return false;
  };

  for (int round = 0; round < rounds; ++round) {
    // The bridge, its floor, then the second floors: the fixed reply waiting
    // in poll for sequential ping, the line relay for large echoes.
    for (const Side side : {Bridge, Floor, SecondFloor}) {
      auto pick = [&](Figure& f, double value) { f.values[side].push_back(value); };
      // Local answers.
      if (side != SecondFloor && wanted({&startUp})) {
        for (int i = 0; i < startsPerRound; ++i) {
          const auto begin = Clock::now();
          auto child = side == Bridge ? bridge() : replyFloor(false);
          child->write(initialize);
          child->readLine();
          pick(startUp, seconds(Clock::now() - begin) * 1000);
        }
      }
      if (side != SecondFloor && wanted({&pingRate, &listRate, &pipelinedPing})) {
        auto child = side == Bridge ? bridge() : replyFloor(false);
        child->write(initialize);
        child->readLine();
        pick(pingRate, sequential(*child, +pingOf, 20000 / vemo::bench::messageDivisor));
        pick(listRate, sequential(*child, +listOf, 2000 / vemo::bench::messageDivisor));
        pick(pipelinedPing, pipelined(*child, ping, 200000 / vemo::bench::messageDivisor));
      }
      if (side == SecondFloor && !pingRate.secondFloor.empty() && wanted({&pingRate})) {
        auto child = replyFloor(true);
        child->write(initialize);
        child->readLine();
        pick(pingRate, sequential(*child, +pingOf, 20000 / vemo::bench::messageDivisor));
      }
      // Relayed messages through the echo editor. The echo hands each
      // request back as a request, so the bridge keeps every one of them
      // open: memory is measured apart, in a child that only echoes large
      // lines.
      auto relayed = [&] {
        auto child = side == Bridge ? bridge() : relayFloor(side == SecondFloor);
        child->write(call(0));
        child->readLine();
        if (side == Bridge) child->readLine();  // the hello, handed back by the echo editor
        return child;
      };
      if (side != SecondFloor && wanted({&callRate, &pipelinedCalls})) {
        auto child = relayed();
        pick(callRate, sequential(*child, +callOf, 20000 / vemo::bench::messageDivisor));
        pick(pipelinedCalls, pipelined(
                                 *child, [](int i) { return call(i); }, 200000 / vemo::bench::messageDivisor));
      }
      if (wanted({&echo1, &echo8, &echoRss})) {
        auto child = relayed();
        for (Figure* echo : {&echo1, &echo8}) {
          const size_t mib = echo == &echo1 ? 1 : 8;
          const std::string big = call(1, mib * 1048576);
          const int count = mib == 1 ? 20 : 5;
          const auto begin = Clock::now();
          for (int i = 0; i < count; ++i) {
            // Written from a thread: a line larger than the pipes comes back
            // while it is still being written.
            std::thread writer([&] { child->write(big); });
            child->readLine();
            writer.join();
          }
          pick(*echo, seconds(Clock::now() - begin) * 1000 / count);
        }
        pick(echoRss, child->peakRss() / 1e6);
      }
    }
  }

  std::printf("%-48s %14s %14s %8s\n", "figure (median)", "bridge", "floor", "ratio");
  for (const Figure* f : figures) {
    const double b = median(f->values[Bridge]);
    for (const Side against : {Floor, SecondFloor}) {
      if (f->values[Bridge].empty() || f->values[against].empty()) continue;
      const double fl = median(f->values[against]);
      // Ratios read as "bridge speed / floor speed": above 1 is faster.
      const double ratio = f->higherIsBetter ? b / fl : fl / b;
      std::printf("%-48s %10.1f %-3s %10.1f %-3s %7.2fx\n", f->row(against).c_str(), b, f->unit.c_str(), fl,
                  f->unit.c_str(), ratio);
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
