// The process-level object of the bridge: the bridge core, the two line
// framers, the output queue toward each peer, the one connection to the
// editor and the connection procedure. `run` is the event loop: one thread
// that waits on standard input, standard output, the editor and its timers
// together and never blocks on a peer.
#pragma once

#include "bridge/core.h"
#include "host/channels.h"
#include "wire/line_framer.h"
#include "host/output_queue.h"
#include "manifest/manifest.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vemo {

class MCPBridgeHost {
 public:
  // No I/O and no thread here: the loop starts in run(). `io` is what the
  // loop reads, writes and waits through.
  MCPBridgeHost(std::string hello, std::optional<MCPManifest> manifest, std::string endpoint, bool autoStart,
                std::unique_ptr<LoopIo> io = makeSystemLoopIo());
  ~MCPBridgeHost();
  MCPBridgeHost(const MCPBridgeHost&) = delete;
  MCPBridgeHost& operator=(const MCPBridgeHost&) = delete;

  // Runs the loop over the assistant's input until it has ended and every
  // request read is answered and written out, or until standard output is
  // gone; returns the exit status. Never ends the process itself. Called
  // once.
  int run();

  // Closes the editor connection, if any, and has the core answer what it
  // left open. Loop thread only.
  void dropConnection();

  uint64_t connectionGeneration() const { return connectionGeneration_; }
  bool editorConnected() const { return editorOpen_; }

  // What waits toward each peer, for tests and fuzzers to hold to the bounds.
  std::size_t backlogTowardEditor() const { return editorBacklog(); }
  std::size_t backlogTowardClient() const { return toClient_.size(); }

  // Storage kept from large messages for the next one; let go once the
  // session has been idle for idleRelease.
  std::size_t spareBytes() const { return clientFramer_.spareBytes() + editorFramer_.spareBytes(); }
  void setIdleReleaseForTesting(std::chrono::milliseconds delay) { idleRelease_ = delay; }

  // Shortens the start-up deadline and the retry pause for tests.
  void setConnectTimingForTesting(std::chrono::milliseconds deadline, std::chrono::milliseconds retry) {
    startDeadline_ = deadline;
    retryInterval_ = retry;
  }

 private:
  using Clock = LoopIo::Clock;

  // Bytes read from one peer and not yet framed, in the host's read buffer;
  // kept while that side may not be read.
  struct Inbox {
    std::unique_ptr<char[]> buffer;
    std::string_view pending;
  };

  // The connection procedure between its start and its outcome.
  struct Attempt {
    bool active = false;
    bool launched = false;       // this procedure started the editor
    Clock::time_point deadline;  // for an editor it started
    std::optional<Clock::time_point> busyUntil;
    Clock::time_point next;  // when the next try is due
    std::string error;       // the last reason
  };

  enum class Side { Client, Editor };

  // How far standard input has come: open; ended (a hang-up seen, what the
  // system still holds for us not read yet); read to its end.
  enum class Input { Open, Ended, Drained };

  // What a core result asked of the editor connection, done by the loop
  // (doConnectionWork) once the client has been offered what it is owed.
  struct ConnectionWork {
    bool drop = false;     // lines came for an editor that is not connected
    bool connect = false;  // start the connection procedure
    bool any() const { return drop || connect; }
  };

  int loop();
  // After the end of input: nothing is left to read, answer or write.
  bool finished() const;
  // The editor is still owed something: an answer, or bytes it has not taken.
  bool editorOwed() const {
    return editorOpen_ && (!core_.pendingIds().empty() || !toEditor_.empty() || resent_ < resend_.size());
  }
  // After the end of input, the time at which an editor that has not moved
  // since lastEditorActivity_ is given up; none while that does not apply.
  std::optional<Clock::time_point> editorGiveUpTime() const;
  // Whether more bytes may be taken from a side now: the one rule behind
  // reading, framing and waiting. A side is read only while what waits
  // toward the peers its lines feed is under their queues' high-water marks
  // (clientOutputHighWater toward the assistant, outputHighWater toward
  // the editor).
  bool mayRead(Side side) const;
  // Everything on its way to the editor: queued here, or held by the core
  // for an editor that is not connected yet.
  std::size_t editorBacklog() const {
    return toEditor_.size() + (resend_.size() - resent_) + core_.pendingMessageBytes();
  }
  // Records a core result: lines are queued toward each peer, and what it
  // asks of the connection waits in connectionWork_ for the loop. Does no
  // I/O and calls nothing that routes, so it never runs inside itself.
  void deliver(BridgeOutputs& outputs);
  void doConnectionWork();
  // Starts the connection procedure; it goes on as loop state and timers.
  void connectToEditor();
  // One read from a peer (through io_) into its inbox.
  template <typename Read>
  IoStatus fillInbox(Inbox& inbox, Read read);
  void fillClientInbox();
  void fillEditorInbox();
  void frameClient();
  void frameEditor();
  // False once standard output is gone.
  bool flushClient();
  void flushEditor();
  void inputEnded(Input how);
  void connectFailed(const std::string& error);
  // Fails what waits for a connection that is no longer made: the input ended.
  void failWithoutConnecting();
  // The connection ended: the editor closed it (byTheEditor) or a write failed.
  void editorEnded(bool byTheEditor);
  IoResult writeEditor(const char* data, std::size_t size);
  void tryConnect();
  bool editorStartStillPending();
  void releaseWhenIdle();

  MCPBridgeCore core_;
  LineFramer clientFramer_;
  LineFramer editorFramer_;
  std::unique_ptr<LoopIo> io_;
  OutputQueue toClient_{clientOutputHighWater};
  OutputQueue toEditor_;
  Inbox fromClient_;
  Inbox fromEditor_;
  Input input_ = Input::Open;
  bool clientGone_ = false;  // a write to standard output failed
  bool editorOpen_ = false;
  uint64_t connectionGeneration_ = 0;
  ConnectionWork connectionWork_;
  Attempt attempt_;
  bool launchedUnheard_ = false;   // the editor we started last has not listened yet
  bool launchedExitSeen_ = false;  // and the wait has reported its end
  // The current connection: whether the editor has sent a byte on it, and
  // until then what was written to it (keepUnheard_: all of it, within the
  // bound). A reset before the editor spoke is tried again once a procedure
  // (resetRetryLeft_); while that runs (resuming_), resend_ holds the bytes
  // the new connection gets first.
  bool editorSpoke_ = false;
  bool keepUnheard_ = false;
  bool resetRetryLeft_ = false;
  bool resuming_ = false;
  std::string unheard_;
  std::string resend_;
  std::size_t resent_ = 0;
  Clock::time_point lastEditorActivity_;  // the last byte it sent or took, or the connection
  std::string endpoint_;
  bool autoStart_;
  std::chrono::milliseconds startDeadline_{20000};
  std::chrono::milliseconds retryInterval_{200};
  // After the end of input, how long an editor that is owed something may
  // neither send nor take a byte before its requests are failed.
  std::chrono::milliseconds editorQuietLimit_{500};
  // Long enough that back-to-back large messages keep reusing the storage.
  std::chrono::milliseconds idleRelease_{1000};
  std::optional<Clock::time_point> releaseDue_;  // set while spare storage waits for an idle session
  bool heapToRelease_ = false;                   // a burst of output since the last release
};

}  // namespace vemo
