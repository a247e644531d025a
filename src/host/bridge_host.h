// The process-level object of the bridge: the event queue fed by the reader
// threads, the bridge core, the two line framers and the one connection to
// the editor. `run` is the event loop of the main thread.
#pragma once

#include "bridge/core.h"
#include "host/channels.h"
#include "host/line_framer.h"
#include "manifest/manifest.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace vemo {

enum class BridgeEventKind : int32_t {
  ClientData = 0,    // bytes from the assistant
  ClientClosed = 1,  // standard input ended or failed
  EditorData = 2,    // bytes from the editor
  EditorClosed = 3,  // the pipe reader ended
};

struct BridgeEvent {
  BridgeEventKind kind = BridgeEventKind::ClientData;
  std::string payload;      // empty for the two end events
  uint64_t generation = 0;  // the reader's connection generation; 0 for standard input
};

class MCPBridgeHost {
 public:
  // No I/O and no thread here: the loop starts in run().
  MCPBridgeHost(std::string hello, std::optional<MCPManifest> manifest, std::string endpoint, bool autoStart);
  ~MCPBridgeHost();
  MCPBridgeHost(const MCPBridgeHost&) = delete;
  MCPBridgeHost& operator=(const MCPBridgeHost&) = delete;

  // Starts the standard-input reader and runs the loop until standard input
  // ends; returns the exit status. Main thread, called once. A reader thread
  // that cannot be started is reported and gives status 1.
  int run();

  // The loop of run() without starting the standard-input reader, so that
  // tests can feed the events themselves. Returns at the first ClientClosed.
  int processEvents();

  // Safe from any thread: the readers' only way into the host.
  void postEvent(BridgeEventKind kind, std::string payload, uint64_t generation);

  // Main thread only.
  void deliver(BridgeOutputs outputs);
  void dropConnection();
  void connectToEditor();

  uint64_t connectionGeneration() const { return connectionGeneration_; }
  bool connected() const { return connection_ != nullptr; }

  // Shortens the start-up deadline and the retry pause for tests.
  void setConnectTimingForTesting(std::chrono::milliseconds deadline, std::chrono::milliseconds retry) {
    startDeadline_ = deadline;
    retryInterval_ = retry;
  }

 private:
  BridgeEvent takeEvent();
  void handleEditorData(const BridgeEvent& event);

  std::mutex mutex_;  // guards events_ and nothing else
  std::condition_variable queueChanged_;
  std::deque<BridgeEvent> events_;
  MCPBridgeCore core_;
  LineFramer clientFramer_;
  LineFramer editorFramer_;
  PipeConnectionPtr connection_;
  uint64_t connectionGeneration_ = 0;
  std::string endpoint_;
  bool autoStart_;
  std::chrono::milliseconds startDeadline_{20000};
  std::chrono::milliseconds retryInterval_{200};
};

}  // namespace vemo
