// The event loop of the bridge and its connection procedure. Everything here
// runs on the main thread except postEvent, which the readers call.

#include "host/bridge_host.h"

#include "host/launcher.h"
#include "platform/diagnostics.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>
#include <utility>

namespace vemo {

MCPBridgeHost::MCPBridgeHost(std::string hello, std::optional<MCPManifest> manifest, std::string endpoint,
                             bool autoStart)
    : core_(std::move(hello), std::move(manifest)),
      clientFramer_(maxMessageBytes),
      editorFramer_(maxMessageBytes),
      endpoint_(std::move(endpoint)),
      autoStart_(autoStart) {}

MCPBridgeHost::~MCPBridgeHost() = default;

int MCPBridgeHost::run() {
  prepareChannels();
  try {
    std::thread(runStdinReader, std::ref(*this)).detach();
  } catch (const std::system_error& e) {
    // Without the reader the session could never start nor end.
    reportError(fmt::format("cannot start the standard input reader: {}", e.what()));
    return 1;
  }
  return processEvents();
}

void MCPBridgeHost::postEvent(BridgeEventKind kind, std::string payload, uint64_t generation) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(BridgeEvent{kind, std::move(payload), generation});
  }
  queueChanged_.notify_one();
}

BridgeEvent MCPBridgeHost::takeEvent() {
  std::unique_lock<std::mutex> lock(mutex_);
  queueChanged_.wait(lock, [this] { return !events_.empty(); });
  BridgeEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

int MCPBridgeHost::processEvents() {
  for (;;) {
    BridgeEvent event = takeEvent();  // the lock is released before handling
    switch (event.kind) {
      case BridgeEventKind::ClientData:
        for (FramedLine& line : clientFramer_.feed(event.payload)) {
          deliver(line.tooLong ? core_.onClientMessageTooLong() : core_.onClientMessage(line.text));
        }
        break;
      case BridgeEventKind::ClientClosed:
        return 0;
      case BridgeEventKind::EditorData:
        if (event.generation == connectionGeneration_) handleEditorData(event);
        break;
      case BridgeEventKind::EditorClosed:
        if (event.generation == connectionGeneration_) {
          reportError("VEMO closed the connection");
          dropConnection();
        }
        break;
      default:
        break;
    }
  }
}

void MCPBridgeHost::handleEditorData(const BridgeEvent& event) {
  for (FramedLine& line : editorFramer_.feed(event.payload)) {
    if (line.tooLong) {
      reportError(fmt::format("dropped a message from VEMO longer than {} bytes", maxMessageBytes));
      continue;
    }
    deliver(core_.onEditorMessage(line.text));
    // A write failure inside deliver may have dropped this connection; the
    // rest of its bytes belong to a generation that is gone.
    if (event.generation != connectionGeneration_) return;
  }
}

void MCPBridgeHost::deliver(BridgeOutputs outputs) {
  for (const std::string& text : outputs.toClient) writeToClient(text);
  for (const std::string& text : outputs.toEditor) {
    if (!connection_ || !writeToEditor(*connection_, text)) {
      dropConnection();
      break;
    }
  }
  if (outputs.connectEditor) connectToEditor();
}

void MCPBridgeHost::dropConnection() {
  PipeConnectionPtr connection = std::move(connection_);
  connection.reset();  // closes and joins: the reader's EditorClosed is queued by now
  ++connectionGeneration_;
  deliver(core_.onEditorLost());
}

void MCPBridgeHost::connectToEditor() {
  std::string error;
  // Assigning closes a connection stored before; in practice there is none,
  // since the core asks for a connection only when it has none.
  connection_ = openEditorPipe(endpoint_, error);
  if (!connection_ && autoStart_) {
    reportError(fmt::format("starting VEMO ({})", error));
    if (launchEditor({}, std::nullopt, error)) {
      const auto deadline = std::chrono::steady_clock::now() + startDeadline_;
      while (!connection_) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(retryInterval_);
        connection_ = openEditorPipe(endpoint_, error);
      }
    }
  }
  if (connection_) {
    ++connectionGeneration_;
    editorFramer_ = LineFramer(maxMessageBytes);
    if (startPipeReader(*connection_, *this, connectionGeneration_, error)) {
      reportError(fmt::format("connected to {}", endpoint_));
      deliver(core_.onConnected());
      return;
    }
    connection_.reset();  // no reader was started, so nothing is joined
  }
  reportError(fmt::format("cannot connect: {}", error));
  deliver(core_.onConnectFailed(fmt::format("Cannot reach VEMO: {}. Ask the user to start Vemora.", error)));
}

}  // namespace vemo
