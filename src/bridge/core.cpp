// Routing between the assistant and the editor: local answers from the
// manifest, forwarding, the queue while the editor connects, and the replies
// owed to the assistant when the editor cannot be reached or goes away.
#include "bridge/core.h"

#include "bridge/message_scan.h"
#include "mcp/methods.h"
#include "wire/message_head.h"
#include "wire/message_limit.h"
#include "platform/diagnostics.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace vemo {

namespace {

constexpr std::string_view replayId = "vemo-bridge-replay";
constexpr std::string_view editorLostMessage =
    "VEMO was closed before finishing the request. Calling a VEMO tool again restarts it.";
constexpr std::string_view tooManyRequestsMessage =
    "Too many requests are waiting for VEMO's answers; wait for some to finish before sending more.";
constexpr std::string_view malformedAnswerMessage =
    "VEMO sent a malformed answer to this request (not valid JSON, or nested too deeply); it was dropped.";

// Made from the limit itself, once, when first needed.
std::string_view answerTooLongText() {
  static const std::string answerTooLongMessage =
      fmt::format("VEMO's answer exceeded the message limit of {} bytes and was dropped.", maxMessageBytes);
  return answerTooLongMessage;
}

// The reply carries the client's own id: the stored id text is read back.
std::string errorReplyForIdText(std::string_view idText, int16_t code, std::string_view message) {
  JsonDocument id;
  jsonParse(id, idText);
  return makeErrorReply(id, code, message);
}

// What an open id costs: its text and about what a node of the set and its
// bucket take besides.
std::size_t idCost(std::string_view id) { return id.size() + 96; }

}  // namespace

bool isLocalMethod(std::string_view method) {
  // Everything the engine answers except tool calls, which belong to the
  // editor, plus the notification that completes the session's set-up.
  return method == "notifications/initialized" || isSelfAnsweredMethod(method);
}

MCPBridgeCore::MCPBridgeCore(std::string hello, std::optional<MCPManifest> manifest)
    : hello_(std::move(hello)), replayIdText_("\"" + std::string(replayId) + "\"") {
  if (!manifest) return;
  manifest_ = std::move(manifest);
  toolProvider_ = std::make_unique<MCPManifestToolProvider>(&*manifest_);
  localServer_ = std::make_unique<MCPServer>(channel_, *toolProvider_, manifest_->server);
  // The hello is the local server's first message: it carries the profile.
  localServer_->handleMessage(hello_);
  channel_.messages.clear();
}

MCPBridgeCore::~MCPBridgeCore() {
  // The server refers to the channel and the provider; it goes first.
  localServer_.reset();
}

BridgeOutputs& MCPBridgeCore::freshOutputs() {
  // Cleared, not replaced: the lists keep their room for the next line.
  outputs_.toClient.clear();
  outputs_.toEditor.clear();
  outputs_.connectEditor = false;
  return outputs_;
}

std::set<std::string> MCPBridgeCore::pendingIds() const {
  std::set<std::string> ids;
  for (const std::string_view id : pendingIds_.sorted()) ids.emplace(id);
  return ids;
}

void MCPBridgeCore::openId(std::string_view id) {
  if (pendingIds_.insert(id)) pendingIdBytes_ += idCost(id);
}

bool MCPBridgeCore::closeId(std::string_view id) {
  if (!pendingIds_.erase(id)) return false;
  pendingIdBytes_ -= idCost(id);
  return true;
}

bool MCPBridgeCore::admitRequest(const MessageInfo& info, BridgeOutputs& out) {
  if (!info.isRequest) return true;
  const std::size_t held = pendingIdBytes_ + queuedIdBytes_;
  // One request is always let through, whatever the size of its id, and
  // one whose id is open already adds nothing.
  if (held == 0 || held + idCost(info.id) <= maxOpenIdBytes || pendingIds_.contains(info.id)) return true;
  out.toClient.push_back(errorReplyForIdText(info.id, kInternalError, tooManyRequestsMessage));
  return false;
}

void MCPBridgeCore::drainLocal(BridgeOutputs& out) {
  for (std::string& message : channel_.messages) out.toClient.push_back(std::move(message));
  channel_.messages.clear();
}

void MCPBridgeCore::queueForEditor(std::string&& line, const MessageInfo& info, bool initialize) {
  pendingMessageBytes_ += line.size();
  if (info.isRequest) queuedIdBytes_ += idCost(info.id);
  pendingMessages_.push_back(QueuedLine{std::move(line), info, initialize});
}

void MCPBridgeCore::cancelQueued(std::string_view id) {
  if (id.empty()) return;
  const auto queued = std::find_if(pendingMessages_.begin(), pendingMessages_.end(),
                                   [&](const QueuedLine& q) { return q.info.isRequest && q.info.id == id; });
  if (queued == pendingMessages_.end()) return;
  pendingMessageBytes_ -= queued->text.size();
  queuedIdBytes_ -= idCost(queued->info.id);
  pendingMessages_.erase(queued);
}

void MCPBridgeCore::failAnswer(const std::string& id, std::string_view message, BridgeOutputs& out) {
  if (id == replayIdText_ && replayAnswerAwaited_ && !pendingIds_.contains(id)) {
    replayAnswerAwaited_ = false;  // the replay's answer, owed to nobody
    return;
  }
  if (!closeId(id)) return;
  out.toClient.push_back(errorReplyForIdText(id, kInternalError, message));
  // Past the bound the record starts again: forgetting an old one only lets
  // a late second answer through, which the client can ignore.
  if (answeredBytes_ + idCost(id) > maxOpenIdBytes) {
    answeredForEditor_.clear();
    answeredBytes_ = 0;
  }
  if (answeredForEditor_.insert(id)) answeredBytes_ += idCost(id);
}

BridgeOutputs& MCPBridgeCore::onEditorMessageTooLong(const MessageHead& head) {
  BridgeOutputs& out = freshOutputs();
  // A request or notification of the editor's own may carry any id: only an
  // answer can end a request.
  if (!head.id.empty() && !head.hasMethod) failAnswer(head.id, answerTooLongText(), out);
  return out;
}

BridgeOutputs& MCPBridgeCore::onClientLine(std::string&& line) {
  BridgeOutputs& out = freshOutputs();
  const std::string_view text = line;
  ClientLineReading reading;
  readClientLine(text, reading);
  const MessageInfo& info = reading.info;
  // Too large to read within its memory bound: as if too long to frame.
  if (info.tooLarge) return onClientMessageTooLong(readMessageHead(text));
  // The intake's verdict, from the document the reading parsed, or from the
  // one parse made here when the scan read the line but the engine needs
  // more than it: never a second parse of the same line.
  std::optional<IntakeVerdict> intake;
  auto verdict = [&]() -> IntakeVerdict& {
    if (!intake) {
      if (info.plainRequest) {
        intake.emplace(IntakeVerdict{"", true});
      } else {
        if (!reading.doc) reading.status = parseForIntake(reading.doc.emplace(), text);
        intake = judgeIntake(*reading.doc, reading.status, text);
      }
    }
    return *intake;
  };
  // Only an "initialize" the engine accepts becomes the line the session is
  // replayed from; a notification of that name, or one refused, changes
  // nothing.
  const bool isInitialize = info.isRequest && info.method == "initialize" && verdict().isMessage;
  if (isInitialize) {
    initializeText_ = line;
    initialized_ = false;
  }

  if (localServer_ && isLocalMethod(info.method)) {
    if (info.plainRequest) {
      localServer_->handleRequest(text, ReadRequest{info.id, info.method, info.emptyParams});
    } else {
      if (!reading.doc) reading.status = parseForIntake(reading.doc.emplace(), text);
      localServer_->handleParsed(text, *reading.doc, reading.status);
    }
    drainLocal(out);
    if (isInitialize) initialized_ = true;
    return out;
  }

  if (editorState_ == Connected) {
    if (!admitRequest(info, out)) return out;
    if (info.isRequest) openId(info.id);
    if (isInitialize) initialized_ = true;
    out.toEditor.push_back(std::move(line));
    return out;
  }

  // No editor yet: a line the engine refuses (unparsable, a batch, a request
  // without "jsonrpc" or with params that are no object...) gets the
  // engine's answer now. Starting the editor for it would give the same
  // answer later, or none when the editor cannot be reached.
  if (!verdict().refusal.empty()) {
    out.toClient.push_back(std::move(verdict().refusal));
    return out;
  }

  if (verdict().isMessage && !info.isRequest && info.method == "notifications/cancelled") {
    // A cancellation of a request the editor has not seen yet: drop the
    // request; neither side needs to hear of it. Only a notification the
    // engine would take cancels: a request of that name is owed its answer,
    // and a cancellation it refuses changes nothing.
    cancelQueued(info.cancelledId);
    return out;
  }

  if (!info.isRequest || !verdict().isMessage) {
    // A notification joins requests already waiting, in order. With nothing
    // under way it is dropped: the next editor to connect is brought up to
    // date by the replay and holds nothing a notification from before it
    // connected could change. A response answers a request of an editor
    // connection that has ended.
    if (!info.method.empty() && verdict().isMessage && editorState_ == ConnectionRequested) {
      queueForEditor(std::move(line), info, false);
    } else {
      debugOutput(fmt::format("Dropped a {} from the client while VEMO is not connected",
                              info.method.empty() ? "response" : "notification " + info.method));
    }
    return out;
  }

  if (!admitRequest(info, out)) return out;
  queueForEditor(std::move(line), info, isInitialize);
  if (editorState_ == NotConnected) {
    editorState_ = ConnectionRequested;
    out.connectEditor = true;
  }
  return out;
}

BridgeOutputs& MCPBridgeCore::onClientMessageTooLong(const MessageHead& head) {
  BridgeOutputs& out = freshOutputs();
  out.toClient.push_back(makeTooLongReply(head));
  return out;
}

BridgeOutputs& MCPBridgeCore::onEditorLine(std::string&& line) {
  BridgeOutputs& out = freshOutputs();
  EditorLineVerdict verdict = judgeEditorLine(line);
  const MessageInfo& info = verdict.info;
  if (verdict.fate == EditorLineFate::Drop) {
    reportError(fmt::format("dropped a message from VEMO that {}", verdict.problem));
    if (info.isResponse) failAnswer(info.id, info.tooLarge ? answerTooLongText() : malformedAnswerMessage, out);
    return out;
  }
  if (info.isResponse) {
    if (info.id == replayIdText_) {
      // The answer to the replayed "initialize". Only a client request that
      // itself used the replay id, with no replay answer outstanding, can
      // own this response; it must not be swallowed.
      const bool clientOwnsIt = !replayAnswerAwaited_ && pendingIds_.contains(info.id);
      replayAnswerAwaited_ = false;
      if (!clientOwnsIt) return out;
    }
    if (!closeId(info.id) && answeredForEditor_.contains(info.id)) {
      // The bridge has answered that request already: one answer each.
      reportError("dropped an answer from VEMO to a request already answered");
      return out;
    }
  }
  out.toClient.push_back(verdict.fate == EditorLineFate::Relay ? std::move(line) : std::move(verdict.cleaned));
  return out;
}

BridgeOutputs& MCPBridgeCore::onConnected() {
  BridgeOutputs& out = freshOutputs();
  editorState_ = Connected;
  replayAnswerAwaited_ = false;
  answeredForEditor_.clear();
  answeredBytes_ = 0;
  out.toEditor.push_back(hello_);

  if (initialized_ && !initializeText_.empty()) {
    JsonDocument doc;
    jsonParse(doc, initializeText_);
    if (doc.IsObject()) {
      // Every "id" goes, or the editor would answer a repeated one with the
      // client's own id and the client would get a second initialize result.
      jsonEraseMembers(doc, "id");
      jsonAddStringMember(doc, "id", replayId, doc.GetAllocator());
      out.toEditor.push_back(jsonToCleanString(doc));

      JsonDocument note;
      note.SetObject();
      jsonAddStringMember(note, "jsonrpc", "2.0", note.GetAllocator());
      jsonAddStringMember(note, "method", "notifications/initialized", note.GetAllocator());
      out.toEditor.push_back(jsonToString(note));
      replayAnswerAwaited_ = true;
    }
  }

  replayQueuedLines(out);
  return out;
}

void MCPBridgeCore::replayQueuedLines(BridgeOutputs& out) {
  for (QueuedLine& queued : pendingMessages_) {
    if (queued.info.isRequest) openId(queued.info.id);
    if (queued.initialize) {
      initializeText_ = queued.text;
      initialized_ = true;  // the editor answers it
    }
    out.toEditor.push_back(std::move(queued.text));
  }
  pendingMessages_.clear();
  pendingMessageBytes_ = 0;
  queuedIdBytes_ = 0;
}

BridgeOutputs& MCPBridgeCore::onConnectFailed(std::string_view message) {
  BridgeOutputs& out = freshOutputs();
  editorState_ = NotConnected;
  for (const QueuedLine& line : pendingMessages_) {
    const MessageInfo& info = line.info;
    const std::string& queued = line.text;
    if (localServer_ && info.method == "tools/call") {
      // Queued lines passed the intake: this parse is the engine's too.
      JsonDocument doc;
      const JsonParseStatus status = parseForIntake(doc, queued);
      if (doc.IsObject()) {
        const JsonValue* params = jsonFindMember(&doc, "params");
        if (isLocalHelpCall(jsonMemberString(params, "name"), jsonFindMember(params, "arguments"))) {
          localServer_->handleParsed(queued, doc, status);
          drainLocal(out);
          continue;
        }
      }
    }
    if (info.isRequest) out.toClient.push_back(errorReplyForIdText(info.id, kInternalError, message));
  }
  pendingMessages_.clear();
  pendingMessageBytes_ = 0;
  queuedIdBytes_ = 0;
  return out;
}

BridgeOutputs& MCPBridgeCore::onEditorLost() {
  BridgeOutputs& out = freshOutputs();
  editorState_ = NotConnected;
  replayAnswerAwaited_ = false;
  for (const std::string_view id : pendingIds_.sorted()) {
    out.toClient.push_back(errorReplyForIdText(id, kInternalError, editorLostMessage));
  }
  pendingIds_.clear();
  pendingIdBytes_ = 0;
  answeredForEditor_.clear();
  answeredBytes_ = 0;
  return out;
}

}  // namespace vemo
