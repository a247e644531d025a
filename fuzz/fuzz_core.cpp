// Drives the bridge core through a session written one step per line:
//
//   c TEXT   a line from the assistant
//   e TEXT   a line from the editor
//   a N      the editor answers a request it still owes (the N-th, counted
//            round; no number: the oldest)
//   +        the connection the core asked for is made
//   !        that connection fails
//   -        the editor goes away
//   L TEXT   a line from the assistant too long to frame, beginning with TEXT
//   E TEXT   the same from the editor
//
// A first line "no manifest" builds the core without a manifest. Steps the
// host could never take (an editor line with no editor, a connection nobody
// asked for) are skipped, as are other lines. After every step it checks
// what the core promises the two peers:
//   - each request of the assistant is answered at most once, and nothing
//     answers an id the assistant never sent;
//   - nothing goes to the editor while it is not connected, and a connection
//     is asked for only when there is none and none is being made;
//   - every line for the assistant is valid UTF-8 JSON, and what the core
//     writes itself is one JSON object per line;
//   - a sound editor line reaches the assistant byte for byte;
//   - requests the editor can no longer answer are answered: all those in
//     flight when it goes away (no id is left open then), the queued ones
//     when it cannot be reached;
//   - the editor's answers reach the assistant, or an error in their place,
//     and once an error took an answer's place, no later answer follows it.
#include "bridge/core.h"
#include "bridge/hello.h"
#include "bridge/message_scan.h"
#include "mcp/server.h"
#include "wire/message_head.h"
#include "small_manifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view replayIdText = "\"vemo-bridge-replay\"";
constexpr size_t maxSteps = 200;
constexpr std::string_view malformedAnswer =
    "VEMO sent a malformed answer to this request (not valid JSON, or nested too deeply); it was dropped.";
constexpr std::string_view answerTooLong =
    "VEMO's answer exceeded the message limit of 67108864 bytes and was dropped.";

[[noreturn]] void fail(const char* what, size_t line) {
  std::fprintf(stderr, "bridge core: %s (line %zu)\n", what, line);
  std::abort();
}

// Read here with the JSON layer itself, not with the core's classification,
// which is part of what is under test.
struct Reading {
  bool object = false;
  bool hasMethod = false;             // a "method" member of any kind
  std::optional<std::string> id;      // the id's text when it is a string or a number
  std::optional<std::string> method;  // when it is a string, the empty one included
  std::string toolName;               // "params" member "name" when it is a string
};

Reading read(std::string_view text) {
  Reading r;
  vemo::JsonDocument doc;
  vemo::jsonParse(doc, text);
  if (doc.HasParseError() || !doc.IsObject()) return r;
  r.object = true;
  const vemo::JsonValue* id = vemo::jsonFindMember(&doc, "id");
  if (id != nullptr && (id->IsString() || id->IsNumber())) r.id = vemo::jsonToString(*id);
  const vemo::JsonValue* method = vemo::jsonFindMember(&doc, "method");
  r.hasMethod = method != nullptr;
  if (method != nullptr && method->IsString()) r.method.emplace(vemo::jsonStringView(*method));
  r.toolName = std::string(vemo::jsonMemberString(vemo::jsonFindMember(&doc, "params"), "name"));
  return r;
}

bool isRequest(const Reading& r) { return r.id && r.method; }

// What a strict reader takes: UTF-8 checked, no repeated names.
bool strictJson(std::string_view text) {
  vemo::JsonDocument doc;
  return vemo::jsonParseMessage(doc, text, vemo::maxMessageNesting) == vemo::JsonParseStatus::Parsed &&
         !vemo::jsonHasRepeatedNames(doc);
}

// A line every reader takes alike, which the relay must leave as it is.
bool sound(std::string_view text) {
  return strictJson(text) && text.substr(0, 3) != "\xEF\xBB\xBF" && text.find('\0') == std::string_view::npos;
}

class Session {
 public:
  explicit Session(bool withManifest)
      : hello_(vemo::buildHello({"--profile", "core"})),
        core_(hello_, withManifest ? std::optional(vemo::fuzz::smallManifest()) : std::nullopt),
        withManifest_(withManifest) {}

  // line: its number in the input, for the report of a fault.
  void step(size_t line, char op, std::string_view text) {
    line_ = line;
    switch (op) {
      case 'c':
        client(text);
        break;
      case 'e':
        if (link_ == Connected) editor(text);
        break;
      case 'a':
        if (link_ == Connected && !editorOwes_.empty()) answer(text);
        break;
      case '+':
        if (link_ == Requested) connected();
        break;
      case '!':
        if (link_ == Requested) connectFailed();
        break;
      case '-':
        if (link_ == Connected) lost();
        break;
      case 'L':
        clientTooLong(text);
        break;
      case 'E':
        if (link_ == Connected) editorTooLong(text);
        break;
      default:
        break;
    }
  }

 private:
  enum Link { Idle, Requested, Connected };

  void client(std::string_view text) {
    const Reading r = read(text);
    // A line with an id and a "method" of the wrong kind is refused with an
    // error that carries its id: it may be answered once, like a request.
    if (r.id && r.hasMethod && unanswered_[*r.id]++ > 0) reused_.insert(*r.id);
    const Link before = link_;
    const vemo::BridgeOutputs out = core_.onClientMessage(text);
    if (out.connectEditor) {
      if (before != Idle) fail("a second connection asked for", line_);
      link_ = Requested;
    }
    check(out, true);
  }

  void editor(std::string_view text) {
    const Reading r = read(text);
    // A reused id may already be closed: one answer, or one failure, closes
    // every request that used it.
    const bool owed =
        r.object && !r.hasMethod && r.id && *r.id != replayIdText && reused_.count(*r.id) == 0 && owes(*r.id);
    const bool answeredAlready = r.object && !r.hasMethod && r.id && *r.id != replayIdText &&
                                 reused_.count(*r.id) == 0 && !owed && answeredByCore_.count(*r.id) != 0;
    const vemo::BridgeOutputs out = core_.onEditorMessage(text);
    if (out.toClient.size() > 1) fail("an editor line relayed twice", line_);
    if (answeredAlready && !out.toClient.empty()) fail("a second answer to a request the core answered", line_);
    recordFailures(out);
    if (!out.toEditor.empty() || out.connectEditor) fail("an editor line answered", line_);
    if (out.toClient.size() == 1 && sound(text) && out.toClient[0] != text) {
      fail("a sound editor line changed on its way", line_);
    }
    if (owed && out.toClient.empty()) fail("an editor's answer dropped", line_);
    settle(out);
  }

  void editorTooLong(std::string_view text) {
    const vemo::BridgeOutputs out = core_.onEditorMessageTooLong(vemo::readMessageHead(text));
    if (out.toClient.size() > 1 || !out.toEditor.empty() || out.connectEditor) fail("a too-long line answered", line_);
    recordFailures(out);
    settle(out);
  }

  // Replies the core wrote in place of an editor's answer it dropped: the
  // editor's next answer with that id is a second one.
  void recordFailures(const vemo::BridgeOutputs& out) {
    for (const std::string& line : out.toClient) {
      const Reading r = read(line);
      if (!r.id) continue;
      for (const std::string_view message : {malformedAnswer, answerTooLong}) {
        if (line == R"({"jsonrpc":"2.0","id":)" + *r.id + R"(,"error":{"code":-32603,"message":")" +
                        std::string(message) + "\"}}") {
          answeredByCore_.insert(*r.id);
        }
      }
    }
  }

  // What went to the assistant after an editor line: an answer to a request
  // the editor owes closes it; one it does not owe is the editor's own fault,
  // passed on, and counts for nothing.
  void settle(const vemo::BridgeOutputs& out) {
    for (const std::string& line : out.toClient) {
      const Reading r = read(line);
      if (r.object && !r.hasMethod && r.id && *r.id != replayIdText && !takeOwed(*r.id)) {
        if (!strictJson(line)) fail("a line for the assistant that is not UTF-8 JSON", line_);
        return;
      }
    }
    check(out, false);
  }

  void clientTooLong(std::string_view text) {
    const vemo::MessageHead head = vemo::readMessageHead(text);
    const vemo::BridgeOutputs out = core_.onClientMessageTooLong(head);
    if (out.toClient.size() != 1 || !out.toEditor.empty() || out.connectEditor)
      fail("a too-long line not refused", line_);
    const Reading r = read(out.toClient[0]);
    if (!strictJson(out.toClient[0]) || (r.id && (!head.hasMethod || *r.id != head.id))) {
      fail("a too-long line refused with another id", line_);
    }
  }

  void answer(std::string_view text) {
    const size_t n = static_cast<size_t>(std::strtoul(std::string(text).c_str(), nullptr, 10));
    const std::string id = editorOwes_[n % editorOwes_.size()];
    editor(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})");
  }

  void connected() {
    link_ = Connected;
    editorOwes_.clear();
    answeredByCore_.clear();
    const vemo::BridgeOutputs out = core_.onConnected();
    if (out.toEditor.empty() || out.toEditor.front() != hello_) fail("a connection not opened with the hello", line_);
    if (!core_.pendingMessages().empty()) fail("a queue left behind on connecting", line_);
    check(out, false);
  }

  void connectFailed() {
    // Queued requests the core answers with the failure; help calls it
    // answers itself, by the engine's rules (an id of the wrong kind gets
    // null), so those are left to the other checks.
    std::set<std::string> owed;
    for (const vemo::MCPBridgeCore::QueuedLine& queued : core_.pendingMessages()) {
      const Reading r = read(queued.text);
      const bool help = withManifest_ && r.method == "tools/call" && r.toolName == "vemo_help";
      if (isRequest(r) && !help) owed.insert(*r.id);
    }
    link_ = Idle;
    const vemo::BridgeOutputs out = core_.onConnectFailed("Cannot reach VEMO: fuzz. Ask the user to start Vemora.");
    if (!core_.pendingMessages().empty()) fail("a queue left behind after a failed connection", line_);
    expectAnswered(owed, out);
    check(out, true);
  }

  void lost() {
    std::set<std::string> owed(editorOwes_.begin(), editorOwes_.end());
    owed.erase(std::string(replayIdText));
    link_ = Idle;
    editorOwes_.clear();
    answeredByCore_.clear();
    const vemo::BridgeOutputs out = core_.onEditorLost();
    if (!core_.pendingIds().empty()) fail("an id left open with the editor gone", line_);
    expectAnswered(owed, out);
    check(out, true);
  }

  bool owes(const std::string& id) const {
    for (const std::string& owed : editorOwes_) {
      if (owed == id) return true;
    }
    return false;
  }

  bool takeOwed(const std::string& id) {
    for (auto it = editorOwes_.begin(); it != editorOwes_.end(); ++it) {
      if (*it == id) {
        editorOwes_.erase(it);
        return true;
      }
    }
    return false;
  }

  // Ids the assistant reused while still waiting are left out: the core
  // tracks open requests by id, and one answer from the editor closes them.
  void expectAnswered(std::set<std::string> ids, const vemo::BridgeOutputs& out) {
    for (const std::string& id : reused_) ids.erase(id);
    for (const std::string& line : out.toClient) {
      const Reading r = read(line);
      if (r.id) ids.erase(*r.id);
    }
    if (!ids.empty()) fail("a request left unanswered", line_);
  }

  // ownLines: every line for the assistant was written by the core itself.
  void check(const vemo::BridgeOutputs& out, bool ownLines) {
    if (link_ != Connected && !out.toEditor.empty()) fail("a line for an editor that is not connected", line_);
    for (const std::string& line : out.toEditor) {
      const Reading r = read(line);
      // A line the engine cannot read (ill-formed UTF-8, too deep) is
      // relayed as it is, but owes no answer to its id: the editor reads it
      // as the engine does and answers with a null id.
      if (isRequest(r) && vemo::classifyClientMessage(line).isRequest) editorOwes_.push_back(*r.id);
    }
    for (const std::string& line : out.toClient) {
      const Reading r = read(line);
      if (!strictJson(line)) fail("a line for the assistant that is not UTF-8 JSON", line_);
      if (ownLines && (!r.object || r.hasMethod)) fail("a reply of the core's that is no JSON-RPC reply", line_);
      if (r.hasMethod || !r.id) continue;  // the editor's own requests and notifications; id null
      const auto open = unanswered_.find(*r.id);
      if (open == unanswered_.end()) fail("a reply for an id the assistant never sent, or a second one", line_);
      if (--open->second == 0) unanswered_.erase(open);
    }
  }

  std::string hello_;
  vemo::MCPBridgeCore core_;
  bool withManifest_;
  Link link_ = Idle;
  size_t line_ = 0;                        // the input line being run
  std::map<std::string, int> unanswered_;  // id text: requests the assistant still waits for
  std::set<std::string> reused_;           // ids the assistant sent again while a request with it was open
  std::vector<std::string> editorOwes_;    // ids of requests sent on this connection, unanswered
  std::set<std::string> answeredByCore_;   // ids this connection's dropped answers were failed for
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  while (!input.empty() && lines.size() < maxSteps) {
    const size_t end = input.find('\n');
    lines.push_back(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  const bool withManifest = lines.empty() || lines.front() != "no manifest";
  Session session(withManifest);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    std::string_view text = lines[i].substr(1);
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    session.step(i + 1, lines[i].front(), text);
  }
  return 0;
}
