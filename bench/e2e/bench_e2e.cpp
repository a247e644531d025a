// End-to-end speed of the real bridge against floors built beside it, in
// one run and interleaved (bridge, floor, bridge, floor...) so that both see
// the same machine: a program that answers each line with a fixed reply (and
// the same 51-tool listing for "tools/list"), and a plain byte relay between
// its standard streams and the socket of a minimal editor. Relayed tool
// calls go to an editor that answers each one under its id (a small result,
// or 30-40 KB ones for the medium bursts); large messages go to one that
// echoes every byte, and are also set against the same relay forwarding
// whole lines only, the least any relay that must see a line's end before
// passing it on can do. Sequential ping is also set against the fixed reply
// waiting in poll before each read, as a program that waits on more than
// one peer must. Pipelined tools/list keeps a given number of requests in
// flight, as an assistant with that many outstanding would. Start-up is the
// median of 20 starts a round, each spawned as a small launcher would.
// Memory is the child's own (its resident set, as its system counts it):
// idle after initialize, and right after its runs. Prints each figure with
// its ratio to its floor. Run a Release build:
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
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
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
// A tool call; the answering editor answers it with a text of `answerBytes`
// (or a small one when 0).
std::string call(int id, size_t padding = 0, size_t answerBytes = 0) {
  const std::string arguments = answerBytes > 0 ? fmt::format(R"({{"answer":{}}})", answerBytes) : "{}";
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"draw","arguments":{},)"
                     R"("_meta":{{"pad":"{}"}}}}}})",
                     id, arguments, std::string(padding, 'p')) +
         "\n";
}
// A medium result, as a tool that returns an icon's data gives: 30-40 KB,
// varied so that no two in a row are the same size.
size_t mediumAnswer(int i) { return 30000 + static_cast<size_t>(i) * 7919 % 10001; }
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

// `count` copies of `request`, at most `depth` of them unanswered at any
// time: a batch of depth/2 is written whenever as many have been answered,
// so between depth/2 and depth are in flight.
double pipelinedAtDepth(Child& child, const std::string& request, int count, int depth) {
  const int batch = std::max(1, depth / 2);
  std::mutex mutex;
  std::condition_variable answered;
  std::atomic<int> received{0};
  std::string batchText;
  for (int i = 0; i < std::max(batch, depth); ++i) batchText += request;
  const auto begin = Clock::now();
  std::thread writer([&] {
    const int first = std::min(depth, count);
    child.write(std::string_view(batchText).substr(0, request.size() * static_cast<size_t>(first)));
    int sent = first;
    while (sent < count) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        answered.wait(lock, [&] { return sent - received.load() <= depth - batch; });
      }
      const int n = std::min(batch, count - sent);
      child.write(std::string_view(batchText).substr(0, request.size() * static_cast<size_t>(n)));
      sent += n;
    }
  });
  for (int i = 1; i <= count; ++i) {
    child.readLine();
    if (i % batch == 0) {
      const std::lock_guard<std::mutex> lock(mutex);
      received.store(i);
      answered.notify_one();
    }
  }
  writer.join();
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

// Resident memory once the child has been idle past the bridge's release of
// what a burst left (a second).
long long settledRss(const Child& child) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  return child.rss();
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
  const std::string echoEndpoint = vemo::bench::editorEndpoint(dir, "echo");
  const std::string answerEndpoint = vemo::bench::editorEndpoint(dir, "answer");
  const std::string editorProgram = (bin / programFile("bench_echo_editor")).string();
  Child echoEditor({editorProgram, echoEndpoint}, {});
  Child answeringEditor({editorProgram, answerEndpoint, "--answer"}, {});
  vemo::bench::waitForEndpoint(echoEndpoint);
  vemo::bench::waitForEndpoint(answerEndpoint);

  auto bridgeTo = [&](const std::string& endpoint) {
    return std::make_unique<Child>(std::vector<std::string>{(dir / bridgeFile).string(), "--no-start"},
                                   std::vector<std::string>{"VEMO_MCP_ENDPOINT=" + endpoint});
  };
  auto bridge = [&] { return bridgeTo(answerEndpoint); };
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
  auto relayFloor = [&](const std::string& endpoint, bool wholeLines) {
    std::vector<std::string> args = {(bin / programFile("bench_floor_relay")).string(), endpoint};
    if (wholeLines) args.push_back("--lines");
    return std::make_unique<Child>(args, std::vector<std::string>{});
  };

  Figure startUp{"start-up to the initialize reply", "ms", false, "", {}};
  Figure pingRate{"sequential ping", "msg/s", true, vemo::bench::waitingReplyFloor, {}};
  Figure listRate{"sequential tools/list (51 tools)", "msg/s", true, "", {}};
  Figure pipelinedPing{"pipelined ping", "msg/s", true, "", {}};
  const int depths[] = {10, 100, 1000, 4000};
  std::vector<Figure> pipelinedLists;
  for (const int depth : depths) {
    pipelinedLists.push_back({fmt::format("pipelined tools/list, {} in flight", depth), "msg/s", true, "", {}});
  }
  Figure callRate{"sequential relayed tools/call", "msg/s", true, "", {}};
  Figure pipelinedCalls{"pipelined relayed tools/call", "msg/s", true, "", {}};
  Figure mediumCalls{"pipelined relayed tools/call, 30-40 KB results", "msg/s", true, "", {}};
  Figure echo1{"1 MiB echo each way", "ms", false, "a line relay", {}};
  Figure echo8{"8 MiB echo each way", "ms", false, "a line relay", {}};
  Figure echoRss{"peak RSS, 8 MiB each way", "MB", false, "a line relay", {}};
  Figure idleRss{"RSS idle after initialize", "MB", false, "", {}};
  Figure localRss{"RSS after the local answers", "MB", false, "", {}};
  Figure localSettledRss{"RSS after the local answers, 1.5 s idle", "MB", false, "", {}};
  Figure relayedRss{"RSS after the relayed calls", "MB", false, "", {}};
  Figure relayedSettledRss{"RSS after the relayed calls, 1.5 s idle", "MB", false, "", {}};
  std::vector<Figure*> figures = {&startUp, &pingRate, &listRate, &pipelinedPing};
  for (Figure& f : pipelinedLists) figures.push_back(&f);
  for (Figure* f :
       {&callRate, &pipelinedCalls, &mediumCalls, &echo1, &echo8, &echoRss, &idleRss, &localRss, &relayedRss}) {
    figures.push_back(f);
  }
  std::vector<const Figure*> localFigures = {&pingRate, &listRate, &pipelinedPing,
                                             &idleRss,  &localRss, &localSettledRss};
  for (const Figure& f : pipelinedLists) localFigures.push_back(&f);

  static std::string pingText, listText, callText;
  auto pingOf = [](int i) -> const std::string& { return pingText = ping(i); };
  auto listOf = [](int) -> const std::string& { return toolsList; };
  auto callOf = [](int i) -> const std::string& { return callText = call(i); };
  auto wanted = [&](const std::vector<const Figure*>& some) {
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
      if (side != SecondFloor && wanted(localFigures)) {
        auto child = side == Bridge ? bridge() : replyFloor(false);
        child->write(initialize);
        child->readLine();
        pick(idleRss, child->rss() / 1e6);
        pick(pingRate, sequential(*child, +pingOf, 20000 / vemo::bench::messageDivisor));
        pick(listRate, sequential(*child, +listOf, 2000 / vemo::bench::messageDivisor));
        pick(pipelinedPing, pipelined(*child, ping, 200000 / vemo::bench::messageDivisor));
        for (size_t d = 0; d < pipelinedLists.size(); ++d) {
          pick(pipelinedLists[d],
               pipelinedAtDepth(*child, toolsList, std::max(4000, 2 * depths[d]) / vemo::bench::messageDivisor,
                                depths[d]));
        }
        pick(localRss, child->rss() / 1e6);
        pick(localSettledRss, settledRss(*child) / 1e6);
      }
      if (side == SecondFloor && !pingRate.secondFloor.empty() && wanted({&pingRate})) {
        auto child = replyFloor(true);
        child->write(initialize);
        child->readLine();
        pick(pingRate, sequential(*child, +pingOf, 20000 / vemo::bench::messageDivisor));
      }
      // Relayed messages: tool calls through the answering editor, large
      // messages through the echo, which hands each request back as a
      // request (the bridge relays it to the assistant and keeps it open).
      auto relayed = [&](const std::string& endpoint) {
        auto child = side == Bridge ? bridgeTo(endpoint) : relayFloor(endpoint, side == SecondFloor);
        child->write(call(0));
        child->readLine();
        if (side == Bridge && endpoint == echoEndpoint) child->readLine();  // the hello, handed back
        return child;
      };
      if (side != SecondFloor && wanted({&callRate, &pipelinedCalls, &mediumCalls, &relayedRss, &relayedSettledRss})) {
        auto child = relayed(answerEndpoint);
        pick(callRate, sequential(*child, +callOf, 20000 / vemo::bench::messageDivisor));
        pick(pipelinedCalls, pipelined(
                                 *child, [](int i) { return call(i + 1); }, 200000 / vemo::bench::messageDivisor));
        pick(mediumCalls,
             pipelined(
                 *child, [](int i) { return call(i + 1, 0, mediumAnswer(i)); }, 4000 / vemo::bench::messageDivisor));
        pick(relayedRss, child->rss() / 1e6);
        pick(relayedSettledRss, settledRss(*child) / 1e6);
      }
      if (wanted({&echo1, &echo8, &echoRss})) {
        auto child = relayed(echoEndpoint);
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
  // What the bridge keeps after its runs, over what it holds idle.
  if (!idleRss.values[Bridge].empty()) {
    const double idle = median(idleRss.values[Bridge]);
    for (const Figure* f : {&localRss, &localSettledRss, &relayedRss, &relayedSettledRss}) {
      if (f->values[Bridge].empty()) continue;
      std::printf("%-48s %10.2f MB\n", (f->name + " - idle").c_str(), median(f->values[Bridge]) - idle);
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
