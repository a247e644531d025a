// Drives the bridge host's loop over the scripted I/O, on a virtual clock,
// from a byte script: each step is an opcode byte and an argument byte (and,
// for raw bytes, that many bytes more), done when the loop would wait.
//
//   0 N BYTES  the assistant sends N % 64 raw bytes
//   1 K I      the assistant sends a canned line of kind K (ping, listing,
//              call, help call, initialize, initialized, cancellation, a
//              large call) with id I (a number, or a string when I & 16)
//   2 -        the assistant's input ends
//   3 -        the assistant stops reading for good: writes fail
//   4 R        the assistant takes R * 256 more bytes (0: no limit)
//   5 R        reads take at most R * 64 bytes (0: no limit)
//   6 R        an attempt to open the editor finds R % 6 (connected, not
//              listening, busy, another user's, unusable, not a pipe)
//   7 N BYTES  the editor sends N % 64 raw bytes
//   8 I        the editor answers id I
//   9 -        the editor hangs up
//  10 R        the editor takes (R - 1) * 64 more bytes (0: no limit)
//  11 -        the editor the bridge started exits
//  12 R        starting the editor fails (R odd) or works
//  13 R        R * 20 ms pass before the next step
//  14 -        the editor answers the bridge's replayed initialize
//  15 -        the editor sends a notification
//
// After the script the assistant reads everything and its input ends. After
// every step it checks what the host promises: the bridge fails no request
// more often than it was sent, nor an id never sent (the editor's own lines
// are its business, passed on); what waits
// toward the editor stays within its bound while the input is open; and the
// loop ends, with status 0, once the input has ended, every well-formed
// request the assistant sent then answered.
#include "host/bridge_host.h"
#include "host/output_queue.h"
#include "host/scripted_io.h"
#include "json/json.h"
#include "small_manifest.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vemo::PipeOpenResult;
using vemo::ScriptedLoopIo;

constexpr std::size_t maxSteps = 96;
constexpr std::size_t largeCallBytes = 300 * 1024;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bridge host: %s\n", what.c_str());
  std::abort();
}

std::string idText(uint8_t id) { return (id & 16) != 0 ? fmt::format("\"s{}\"", id & 15) : std::to_string(id & 15); }

std::string cannedLine(uint8_t kind, uint8_t id) {
  const std::string i = idText(id);
  switch (kind % 8) {
    case 0:
      return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})", i);
    case 1:
      return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/list"}})", i);
    case 2:
      return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"draw"}}}})", i);
    case 3:
      return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"vemo_help"}}}})", i);
    case 4:
      return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"initialize","params":{{"protocolVersion":)"
                         R"("2025-06-18","capabilities":{{}},"clientInfo":{{"name":"f","version":"1"}}}}}})",
                         i);
    case 5:
      return R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
    case 6:
      return fmt::format(R"({{"jsonrpc":"2.0","method":"notifications/cancelled","params":{{"requestId":{}}}}})", i);
    default:
      return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"draw",)"
                         R"("arguments":{{"pad":"{}"}}}}}})",
                         i, std::string(largeCallBytes, 'p'));
  }
}

// The lines of a byte stream completed since `start`, as the framer cuts
// them; `start` moves past them.
std::vector<std::string> completeLines(const std::string& bytes, std::size_t& start) {
  std::vector<std::string> lines;
  for (std::size_t end = bytes.find('\n', start); end != std::string::npos; end = bytes.find('\n', start)) {
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

struct Ids {
  std::map<std::string, int> sent;      // every client line with an id
  std::map<std::string, int> owed;      // well-formed requests, which must be answered
  std::map<std::string, int> answered;  // replies the assistant got
  std::map<std::string, int> answeredByBridge;
  std::set<std::string> cancelled;
};

// What the assistant sent: any object line with an id may be answered; a
// well-formed request must be.
void readClientLines(const std::string& bytes, std::size_t& start, Ids& ids) {
  for (const std::string& line : completeLines(bytes, start)) {
    vemo::JsonDocument doc;
    // Read as the bridge reads the assistant's lines: ill-formed UTF-8 makes
    // a line unreadable, answered with a null id, not a request by its id.
    vemo::jsonParseMessage(doc, line);
    if (!doc.IsObject()) continue;
    // A request the assistant cancelled is owed no answer.
    const vemo::JsonValue* cancelled = vemo::jsonFindMember(vemo::jsonFindMember(&doc, "params"), "requestId");
    if (cancelled != nullptr) ids.cancelled.insert(vemo::jsonToString(*cancelled));
    const vemo::JsonValue* id = vemo::jsonFindMember(&doc, "id");
    if (id == nullptr) continue;
    const std::string text = vemo::jsonToString(*id);
    ++ids.sent[text];
    const vemo::JsonValue* method = vemo::jsonFindMember(&doc, "method");
    const vemo::JsonValue* version = vemo::jsonFindMember(&doc, "jsonrpc");
    const vemo::JsonValue* params = vemo::jsonFindMember(&doc, "params");
    const bool wellFormed =
        method != nullptr && method->IsString() && version != nullptr && version->IsString() &&
        std::string_view(version->GetString(), version->GetStringLength()) == "2.0" &&
        (id->IsInt64() || id->IsString()) && (params == nullptr || params->IsObject()) &&
        std::string_view(method->GetString(), method->GetStringLength()).rfind("notifications/", 0) != 0;
    if (wellFormed && doc.MemberCount() <= 4) ++ids.owed[text];
  }
}

// Replies to the assistant. A line the editor sent itself is passed on
// whether or not its id is owed (the editor's own fault), so it counts toward
// an answer owed but is no reply of the bridge's; the bridge's own are its
// error replies that no run of the editor's bytes matches (where the
// editor's lines begin depends on the connections). A local result carries
// the id of the request it answers.
void readReplies(const std::string& output, std::size_t& start, const std::string& editorBytes, Ids& ids) {
  for (const std::string& line : completeLines(output, start)) {
    vemo::JsonDocument doc;
    vemo::jsonParse(doc, line);
    // Every reply of the bridge's is an object; anything else is the
    // editor's line, passed on (cleaned, perhaps).
    if (!doc.IsObject()) continue;
    if (vemo::jsonFindMember(&doc, "method") != nullptr) continue;  // the editor's own messages
    const vemo::JsonValue* id = vemo::jsonFindMember(&doc, "id");
    if (id == nullptr) continue;
    const std::string text = vemo::jsonToString(*id);
    ++ids.answered[text];
    // The bridge's own replies: its failures, which no editor line matches.
    if (vemo::jsonFindMember(&doc, "error") != nullptr && editorBytes.find(line) == std::string::npos) {
      ++ids.answeredByBridge[text];
    }
  }
}

class Run {
 public:
  Run() {
    auto io = std::make_unique<ScriptedLoopIo>();
    io_ = io.get();
    host_ = std::make_unique<vemo::MCPBridgeHost>(R"({"vemo_bridge":1,"args":[]})", vemo::fuzz::smallManifest(),
                                                  "fuzz-endpoint", true, std::move(io));
  }

  void schedule(const uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    std::chrono::milliseconds delay{0};
    for (std::size_t step = 0; step < maxSteps && at + 1 < size; ++step) {
      const uint8_t op = data[at] % 16;
      const uint8_t arg = data[at + 1];
      at += 2;
      std::string raw;
      if (op == 0 || op == 7) {
        const std::size_t n = std::min<std::size_t>(arg % 64, size - at);
        raw.assign(reinterpret_cast<const char*>(data + at), n);
        at += n;
      }
      if (op == 13) {
        delay += std::chrono::milliseconds(arg * 20);
        continue;
      }
      const uint8_t next = at < size ? data[at] : 0;
      if (op == 1) ++at;
      io_->after(std::exchange(delay, std::chrono::milliseconds(0)), [this, op, arg, next, raw] {
        check(false);
        act(op, arg, next, raw);
      });
    }
    io_->after(delay, [this] {
      check(false);
      io_->setClientRoom(std::nullopt);
      endClient();
    });
  }

  void finish() {
    int status = -1;
    try {
      status = host_->run();
    } catch (const vemo::LoopStuck& stuck) {
      fail(stuck.what());
    }
    if (status != 0) fail("the loop ended with status " + std::to_string(status));
    check(true);
  }

 private:
  void sendClient(std::string bytes) {
    if (clientEnded_) return;  // nothing follows the end of a pipe
    clientBytes_ += bytes;
    io_->sendClient(std::move(bytes));
  }
  void sendEditor(std::string bytes) {
    editorBytes_ += bytes;
    io_->sendEditor(std::move(bytes));
  }
  void endClient() {
    clientEnded_ = true;
    io_->endClient();
  }

  void act(uint8_t op, uint8_t arg, uint8_t next, const std::string& raw) {
    switch (op) {
      case 0:
        sendClient(raw);
        break;
      case 1:
        sendClient(cannedLine(arg, next) + "\n");
        break;
      case 2:
        endClient();
        break;
      case 3:
        outputClosed_ = true;
        io_->closeClientOutput();
        break;
      case 4:
        io_->setClientRoom(arg == 0 ? std::nullopt : std::optional<std::size_t>(std::size_t{arg} * 256));
        break;
      case 5:
        io_->setReadLimit(arg == 0 ? static_cast<std::size_t>(-1) : std::size_t{arg} * 64);
        break;
      case 6: {
        static constexpr PipeOpenResult results[] = {PipeOpenResult::Connected, PipeOpenResult::NotListening,
                                                     PipeOpenResult::Busy,      PipeOpenResult::OtherUser,
                                                     PipeOpenResult::Unusable,  PipeOpenResult::NotAPipe};
        io_->setOpenResult(results[arg % 6]);
        break;
      }
      case 7:
        sendEditor(raw);
        break;
      case 8:
        sendEditor(fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{{"content":[]}}}})", idText(arg)) + "\n");
        break;
      case 9:
        io_->hangUpEditor();
        break;
      case 10:
        io_->setEditorRoom(arg == 0 ? std::nullopt : std::optional<std::size_t>(std::size_t{arg - 1u} * 64));
        break;
      case 11:
        io_->exitLaunchedEditor();
        break;
      case 12:
        io_->setLaunchError((arg & 1) != 0 ? std::optional<std::string>("cannot start") : std::nullopt);
        break;
      case 14:
        sendEditor(R"({"jsonrpc":"2.0","id":"vemo-bridge-replay","result":{}})"
                   "\n");
        break;
      default:
        sendEditor(R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})"
                   "\n");
        break;
    }
  }

  void check(bool ended) {
    Ids& ids = ids_;
    readClientLines(clientBytes_, clientRead_, ids);
    readReplies(io_->clientOutput(), outputRead_, editorBytes_, ids);
    for (const auto& [id, count] : ids.answeredByBridge) {
      if (id == "null") continue;  // lines that could not be read
      if (count > ids.sent[id]) {
        fail(fmt::format("id {} answered {} times, sent {} times; the assistant got:\n{}", id, count, ids.sent[id],
                         io_->clientOutput().substr(0, 4000)));
      }
    }
    if (!clientEnded_ && host_->backlogTowardEditor() > vemo::outputHighWater + largeCallBytes + 1024) {
      fail(fmt::format("{} bytes wait toward the editor", host_->backlogTowardEditor()));
    }
    if (!ended || outputClosed_) return;
    for (const auto& [id, count] : ids.owed) {
      if (ids.answered[id] == 0 && ids.cancelled.count(id) == 0) fail(fmt::format("request {} was never answered", id));
    }
  }

  ScriptedLoopIo* io_ = nullptr;
  std::unique_ptr<vemo::MCPBridgeHost> host_;
  std::string clientBytes_;
  std::string editorBytes_;
  // What check has read of each stream so far, and what it found.
  std::size_t clientRead_ = 0;
  std::size_t outputRead_ = 0;
  Ids ids_;
  bool clientEnded_ = false;
  bool outputClosed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run run;
  run.schedule(data, size);
  run.finish();
  return 0;
}
