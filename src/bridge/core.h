// The routing between the assistant and the editor. Owns no I/O: the host
// hands it each line and each change of the editor connection and writes out
// what it returns. Called on the host's event-loop thread only.
#pragma once

#include "bridge/id_set.h"
#include "bridge/manifest_tool_provider.h"
#include "manifest/manifest.h"
#include "mcp/server.h"
#include "bridge/message_scan.h"
#include "wire/message_head.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

struct BridgeOutputs {
  std::vector<std::string> toClient;  // written first
  std::vector<std::string> toEditor;  // then these
  bool connectEditor = false;         // then a connection attempt
};

// Whether the bridge's own server answers this method (everything the
// engine answers but tool calls, and the notification that ends set-up).
bool isLocalMethod(std::string_view method);

class MCPBridgeCore {
 public:
  class CollectingChannel : public IMessageChannel {
   public:
    void send(std::string message) override { messages.push_back(std::move(message)); }
    std::vector<std::string> messages;
  };

  enum EditorState : int { NotConnected = 0, ConnectionRequested = 1, Connected = 2 };

  MCPBridgeCore(std::string hello, std::optional<MCPManifest> manifest);
  ~MCPBridgeCore();
  MCPBridgeCore(const MCPBridgeCore&) = delete;
  MCPBridgeCore& operator=(const MCPBridgeCore&) = delete;

  // A line from each peer, handed over whole: a line that goes on unchanged
  // is moved onward, never copied.
  // Every entry point answers with the core's one BridgeOutputs, valid until
  // the next call: its lists keep their room from line to line.
  BridgeOutputs& onClientLine(std::string&& line);
  BridgeOutputs& onEditorLine(std::string&& line);
  // The same for a caller that holds only a view of the line: it is copied
  // first, whatever becomes of it.
  BridgeOutputs& onClientMessage(std::string_view text) { return onClientLine(std::string(text)); }
  BridgeOutputs& onEditorMessage(std::string_view text) { return onEditorLine(std::string(text)); }
  // A line from the client passed the size limit and was dropped; `head` is
  // what its top level told. A request is answered with its own id.
  BridgeOutputs& onClientMessageTooLong(const MessageHead& head = {});
  // A line from the editor passed the size limit and was dropped; `head` is
  // what its top level told. When that is an answer to a request still open,
  // the request is answered with an error instead of waiting for an answer
  // that never comes.
  BridgeOutputs& onEditorMessageTooLong(const MessageHead& head);
  // A new connection: the hello, the replay of the session, then the lines
  // that waited for it (replayQueuedLines).
  BridgeOutputs& onConnected();
  BridgeOutputs& onConnectFailed(std::string_view message);
  BridgeOutputs& onEditorLost();

  // What the ids of requests waiting for the editor (sent, or queued) may
  // hold, each counted as its text and the bookkeeping around it: about
  // 150,000 requests with short ids. Past it a new request is refused at
  // once, unless nothing else is waiting.
  static constexpr std::size_t maxOpenIdBytes = std::size_t{16} << 20;

  // A line waiting for the editor, with what its reading found.
  struct QueuedLine {
    std::string text;
    MessageInfo info;
    bool initialize = false;  // an "initialize" the engine accepts
  };

  int editorState() const { return editorState_; }
  // The open ids, in byte order (a copy, for checks).
  std::set<std::string> pendingIds() const;
  const std::deque<QueuedLine>& pendingMessages() const { return pendingMessages_; }
  // The size of those lines together: they are on their way to the editor,
  // so the host counts them against what may wait toward it.
  std::size_t pendingMessageBytes() const { return pendingMessageBytes_; }
  bool initialized() const { return initialized_; }

 private:
  BridgeOutputs& freshOutputs();
  void drainLocal(BridgeOutputs& out);
  void openId(std::string_view id);
  bool closeId(std::string_view id);
  // False, with the refusal in `out`, for a request past maxOpenIdBytes.
  bool admitRequest(const MessageInfo& info, BridgeOutputs& out);
  void queueForEditor(std::string&& line, const MessageInfo& info, bool initialize);
  // A valid cancellation while the editor is not connected: the queued
  // request it names, if any, is dropped unanswered.
  void cancelQueued(std::string_view id);
  // Once connected: every queued line, oldest first, goes to the editor as
  // it would have gone had the editor been there when it came (a request is
  // then owed an answer; an "initialize" becomes the session's). Queued lines
  // are never the engine's nor cancellations, so nothing is answered here.
  void replayQueuedLines(BridgeOutputs& out);
  // An answer from the editor that cannot be passed on: the request it
  // answers gets `message` as an error instead.
  void failAnswer(const std::string& id, std::string_view message, BridgeOutputs& out);

  std::string hello_;
  std::string replayIdText_;
  int editorState_ = NotConnected;
  IdSet pendingIds_;
  std::size_t pendingIdBytes_ = 0;
  std::size_t queuedIdBytes_ = 0;  // the requests in pendingMessages_
  // Requests of this connection that the bridge answered on the editor's
  // behalf (its answer was malformed or too long): a later answer with that
  // id is the editor's second one and is dropped.
  IdSet answeredForEditor_;
  std::size_t answeredBytes_ = 0;
  std::deque<QueuedLine> pendingMessages_;
  std::size_t pendingMessageBytes_ = 0;
  std::string initializeText_;
  bool initialized_ = false;
  // A replay was sent on this connection and its answer has not come yet.
  bool replayAnswerAwaited_ = false;
  std::optional<MCPManifest> manifest_;
  std::unique_ptr<MCPManifestToolProvider> toolProvider_;
  CollectingChannel channel_;
  BridgeOutputs outputs_;
  std::unique_ptr<MCPServer> localServer_;  // declared last: destroyed first
};

}  // namespace vemo
