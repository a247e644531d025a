// The event loop of the bridge and its connection procedure, all on one
// thread. Nothing here waits for a peer: reads and writes go as far as the
// peer allows and the loop waits on everything at once, so a slow or hung
// peer on one side never stops the other. Toward each peer at most its
// queue's high-water mark (plus the message that crossed it) waits; past
// that, the side that feeds it is not read until it drains.

#include "host/bridge_host.h"

#include "platform/diagnostics.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace vemo {

MCPBridgeHost::MCPBridgeHost(std::string hello, std::optional<MCPManifest> manifest, std::string endpoint,
                             bool autoStart, std::unique_ptr<LoopIo> io)
    : core_(std::move(hello), std::move(manifest)),
      clientFramer_(maxMessageBytes),
      editorFramer_(maxMessageBytes),
      io_(std::move(io)),
      endpoint_(std::move(endpoint)),
      autoStart_(autoStart) {}

MCPBridgeHost::~MCPBridgeHost() = default;

int MCPBridgeHost::run() {
  std::string error;
  if (!io_->startClientInput(error)) {
    // Without standard input the session could never start nor end.
    reportError(fmt::format("cannot read standard input: {}", error));
    return 1;
  }
  return loop();
}

int MCPBridgeHost::loop() {
  for (;;) {
    // Everything that can move without waiting moves first, in this order:
    // the client is offered what it is owed before the connection is
    // started or dropped and before the editor gets anything, so a standard
    // output that is gone ends the bridge first. Writing comes before
    // framing: the room it makes may let held-back bytes be framed, and
    // whatever framing queues is written in the next round.
    bool moved = true;
    while (moved) {
      moved = false;
      // The assistant's host is gone: nothing is left to do, and waiting on
      // could only be for peers that may never answer.
      if (!flushClient()) return 0;
      if (connectionWork_.any()) {
        doConnectionWork();
        moved = true;
      }
      flushEditor();
      if (!fromEditor_.pending.empty() && mayRead(Side::Editor)) {
        frameEditor();
        moved = true;
      }
      if (!fromClient_.pending.empty() && mayRead(Side::Client)) {
        frameClient();
        moved = true;
      }
    }
    const IoStatus output = io_->clientOutputState();
    if (output == IoStatus::Ended) return 0;
    const Clock::time_point now = io_->now();
    if (input_ != Input::Open) {
      if (finished() && output == IoStatus::Done) return 0;
      const std::optional<Clock::time_point> giveUp = editorGiveUpTime();
      if (giveUp && now >= *giveUp) {
        reportError(fmt::format("VEMO neither sent nor took a byte for {} ms after the end of input",
                                editorQuietLimit_.count()));
        dropConnection();
        continue;
      }
    }
    if (attempt_.active && now >= attempt_.next) {
      tryConnect();
      continue;
    }

    IoInterest interest;
    interest.clientIn = input_ != Input::Drained && fromClient_.pending.empty() && mayRead(Side::Client);
    // Held back, standard input is still watched for its end, after which
    // the little the system still holds for us is read whatever waits.
    interest.clientEnd = input_ == Input::Open && !interest.clientIn;
    interest.clientOut = !toClient_.empty();
    interest.editorIn = editorOpen_ && fromEditor_.pending.empty() && mayRead(Side::Editor);
    interest.editorOut = editorOpen_ && (!toEditor_.empty() || resent_ < resend_.size());
    // An editor we started and wait for ends the wait when it exits.
    // Once: an ended process stays ready.
    interest.editorExit = attempt_.active && attempt_.launched && launchedUnheard_ && !launchedExitSeen_;
    std::optional<Clock::time_point> due;
    const auto sooner = [&due](std::optional<Clock::time_point> time) {
      if (time && (!due || *time < *due)) due = time;
    };
    if (attempt_.active) sooner(attempt_.next);
    if (input_ != Input::Open) sooner(editorGiveUpTime());
    if (toClient_.takeBurst() || toEditor_.takeBurst()) heapToRelease_ = true;
    if (spareBytes() == 0 && !heapToRelease_) {
      releaseDue_.reset();
    } else {
      if (!releaseDue_) releaseDue_ = now + idleRelease_;
      sooner(releaseDue_);
    }
    std::optional<std::chrono::milliseconds> timeout;
    // Rounded up, so that the wait never ends just before a timer is due.
    if (due) timeout = std::max(std::chrono::ceil<std::chrono::milliseconds>(*due - now), std::chrono::milliseconds(0));
    const IoInterest ready = io_->wait(interest, timeout);
    releaseWhenIdle();
    if (ready.clientEnd) inputEnded(Input::Ended);
    if (ready.editorExit) {
      launchedExitSeen_ = true;
      attempt_.next = io_->now();
    }
    if (ready.editorIn) fillEditorInbox();
    if (ready.clientIn) fillClientInbox();
  }
}

bool MCPBridgeHost::finished() const {
  return input_ == Input::Drained && fromClient_.pending.empty() && fromEditor_.pending.empty() &&
         !connectionWork_.any() && !attempt_.active && toClient_.empty() && !editorOwed();
}

std::optional<MCPBridgeHost::Clock::time_point> MCPBridgeHost::editorGiveUpTime() const {
  // An editor held back by the client's own back-pressure is not quiet.
  if (input_ == Input::Open || !editorOwed() || toClient_.full()) return std::nullopt;
  return lastEditorActivity_ + editorQuietLimit_;
}

bool MCPBridgeHost::mayRead(Side side) const {
  if (toClient_.full()) return false;
  // After the end of input, what is left is only what the system held for
  // us, so the editor's backlog no longer holds it back: every line the
  // client sent is read and answered.
  return side == Side::Editor || input_ != Input::Open || editorBacklog() < outputHighWater;
}

// One read from a peer into its inbox; a read that brings bytes ends the
// idle time.
template <typename Read>
IoStatus MCPBridgeHost::fillInbox(Inbox& inbox, Read read) {
  if (!inbox.buffer) inbox.buffer = std::make_unique_for_overwrite<char[]>(readChunkBytes);
  const IoResult result = read(inbox.buffer.get(), readChunkBytes);
  if (result.status == IoStatus::Done) {
    inbox.pending = std::string_view(inbox.buffer.get(), result.bytes);
    releaseDue_.reset();
  }
  return result.status;
}

void MCPBridgeHost::fillClientInbox() {
  auto read = [this](char* data, std::size_t size) { return io_->readClient(data, size); };
  if (fillInbox(fromClient_, read) == IoStatus::Ended) inputEnded(Input::Drained);
}

void MCPBridgeHost::fillEditorInbox() {
  auto read = [this](char* data, std::size_t size) { return io_->readEditor(data, size); };
  const IoStatus status = fillInbox(fromEditor_, read);
  if (status == IoStatus::Done) {
    lastEditorActivity_ = io_->now();
    if (!editorSpoke_) {
      editorSpoke_ = true;
      std::string().swap(unheard_);
    }
  }
  if (status == IoStatus::Ended) editorEnded(true);
}

void MCPBridgeHost::releaseWhenIdle() {
  if (!releaseDue_ || io_->now() < *releaseDue_) return;
  releaseDue_.reset();
  heapToRelease_ = false;
  clientFramer_.releaseSpare();
  editorFramer_.releaseSpare();
  io_->releaseFreeMemory();
}

// A line that asks something of the connection ends the framing: the loop
// does that before the next line is routed, so that the next line meets the
// connection that work leaves.
void MCPBridgeHost::frameClient() {
  FramedLine line;
  while (!connectionWork_.any() && mayRead(Side::Client) && clientFramer_.next(fromClient_.pending, line)) {
    deliver(line.tooLong ? core_.onClientMessageTooLong(line.head) : core_.onClientLine(std::move(line.text)));
  }
}

void MCPBridgeHost::frameEditor() {
  FramedLine line;
  while (!connectionWork_.any() && mayRead(Side::Editor) && editorFramer_.next(fromEditor_.pending, line)) {
    if (line.tooLong) {
      reportError(fmt::format("dropped a message from VEMO longer than {} bytes", maxMessageBytes));
      deliver(core_.onEditorMessageTooLong(line.head));
    } else {
      deliver(core_.onEditorLine(std::move(line.text)));
    }
  }
}

bool MCPBridgeHost::flushClient() {
  if (clientGone_) return false;
  if (toClient_.empty()) return true;
  const IoStatus status = toClient_.flush(
      [this](const IoSlice* slices, std::size_t count) { return io_->writeClientGather(slices, count); });
  editorFramer_.offerSpare(toClient_.takeSpent());
  if (status == IoStatus::Ended) clientGone_ = true;
  return !clientGone_;
}

// Until the editor has said something on a connection, what is written to
// it is also kept (up to a bound), so that a connection reset before the
// editor sent a byte can be made again with the same bytes.
IoResult MCPBridgeHost::writeEditor(const char* data, std::size_t size) {
  const IoResult result = io_->writeEditor(data, size);
  if (result.status == IoStatus::Done && !editorSpoke_ && keepUnheard_) {
    if (unheard_.size() + result.bytes > outputHighWater) {
      keepUnheard_ = false;
      std::string().swap(unheard_);
    } else {
      unheard_.append(data, result.bytes);
    }
  }
  if (result.status == IoStatus::Done) lastEditorActivity_ = io_->now();
  return result;
}

void MCPBridgeHost::flushEditor() {
  if (!editorOpen_) return;
  // What a connection reset before the editor spoke had taken goes first.
  while (resent_ < resend_.size()) {
    const std::size_t piece = std::min(resend_.size() - resent_, writePieceBytes);
    const IoResult result = io_->writeEditor(resend_.data() + resent_, piece);
    if (result.status == IoStatus::Ended) {
      editorEnded(false);
      return;
    }
    if (result.status == IoStatus::WouldBlock) return;
    lastEditorActivity_ = io_->now();
    resent_ += result.bytes;
  }
  if (!resend_.empty()) {
    std::string().swap(resend_);
    resent_ = 0;
  }
  if (toEditor_.empty()) return;
  const IoStatus status = toEditor_.flush(
      [this](const IoSlice* slices, std::size_t) { return writeEditor(slices->data, slices->size); }, 1);
  clientFramer_.offerSpare(toEditor_.takeSpent());
  if (status == IoStatus::Ended) editorEnded(false);
}

// The end of input means no more input, not "drop what was read": every line
// the client sent is still framed and answered. Only the editor gets nothing
// new: a connection not made by now is not made, so an editor still starting
// never receives calls the client has abandoned.
void MCPBridgeHost::inputEnded(Input how) {
  if (input_ == Input::Open && attempt_.active) failWithoutConnecting();
  if (how == Input::Drained || input_ == Input::Open) input_ = how;
}

// A connection the editor ended before it sent a byte is a failed attempt,
// once per procedure: a call right after an editor crashed may have met the
// dying editor's listening socket, and then the procedure goes on, with the
// same bytes for the connection it makes. Otherwise the editor is lost.
void MCPBridgeHost::editorEnded(bool byTheEditor) {
  if (!editorSpoke_ && keepUnheard_ && resetRetryLeft_ && input_ == Input::Open) {
    resetRetryLeft_ = false;
    reportError("VEMO ended the connection before sending anything; connecting again");
    io_->closeEditor();
    editorOpen_ = false;
    ++connectionGeneration_;
    fromEditor_.pending = {};
    unheard_.append(resend_, resent_, std::string::npos);  // an earlier resend never wholly written
    resend_ = std::exchange(unheard_, std::string());
    resent_ = 0;
    resuming_ = true;
    // A procedure of its own: the editor it meets or starts gets the bytes.
    attempt_ = Attempt{};
    attempt_.active = true;
    attempt_.next = io_->now() + retryInterval_;
    return;
  }
  if (byTheEditor) reportError("VEMO closed the connection");
  dropConnection();
}

void MCPBridgeHost::deliver(BridgeOutputs& outputs) {
  for (std::string& text : outputs.toClient) toClient_.push(std::move(text));
  // While a connection reset before the editor spoke is made again, the
  // core's lines wait for it as on the connection.
  if (!outputs.toEditor.empty() && !editorOpen_ && !resuming_) {
    // The batch has nowhere to go: the core takes the editor for connected
    // while the host does not, and the loop brings them together again.
    connectionWork_.drop = true;
  } else {
    for (std::string& text : outputs.toEditor) toEditor_.push(std::move(text));
  }
  if (outputs.connectEditor) connectionWork_.connect = true;
}

// Replies to the client that would block stay queued when this runs; they
// are still ahead of anything the editor can answer.
void MCPBridgeHost::doConnectionWork() {
  const ConnectionWork work = std::exchange(connectionWork_, {});
  if (work.drop) dropConnection();
  if (!work.connect) return;
  // After the end of input no connection is started: what waits for one fails.
  if (input_ != Input::Open) {
    failWithoutConnecting();
  } else {
    connectToEditor();
  }
}

void MCPBridgeHost::dropConnection() {
  // Closing first: a write in flight may still use the queue's bytes.
  io_->closeEditor();
  editorOpen_ = false;
  if (resuming_) attempt_.active = false;
  resuming_ = false;
  toEditor_.clear();
  std::string().swap(resend_);
  resent_ = 0;
  std::string().swap(unheard_);
  fromEditor_.pending = {};
  ++connectionGeneration_;
  deliver(core_.onEditorLost());
}

void MCPBridgeHost::connectToEditor() {
  attempt_ = Attempt{};
  attempt_.active = true;
  resetRetryLeft_ = true;
  tryConnect();
}

// One step of the connection procedure: the same attempts, pauses, deadline
// and diagnostics as a procedure that slept between attempts, but as timers,
// so the loop answers the assistant meanwhile.
void MCPBridgeHost::tryConnect() {
  const Clock::time_point now = io_->now();
  const PipeOpenResult result = io_->openEditor(endpoint_, attempt_.error);
  if (result == PipeOpenResult::Connected) {
    attempt_.active = false;
    launchedUnheard_ = false;
    editorOpen_ = true;
    editorSpoke_ = false;
    keepUnheard_ = resetRetryLeft_;
    lastEditorActivity_ = now;
    ++connectionGeneration_;
    editorFramer_ = LineFramer(maxMessageBytes);
    fromEditor_.pending = {};
    reportError(fmt::format("connected to {}", endpoint_));
    // A connection made again goes on from the bytes the reset one took.
    if (!std::exchange(resuming_, false)) deliver(core_.onConnected());
    return;
  }
  if (result == PipeOpenResult::Unusable || result == PipeOpenResult::NotAPipe ||
      result == PipeOpenResult::AccessDenied) {
    connectFailed(attempt_.error);  // no editor start can make such a name usable
    return;
  }
  if (result == PipeOpenResult::Busy) {
    // Every instance is taken: look again for a while before counting this
    // attempt as not listening.
    if (!attempt_.busyUntil) attempt_.busyUntil = now + busyPipeWait;
    if (now < *attempt_.busyUntil) {
      attempt_.next = now + busyPipeRetry;
      return;
    }
  }
  attempt_.busyUntil.reset();
  if (!attempt_.launched && editorStartStillPending()) {
    // An editor we started earlier still runs without listening: it is not
    // started again but waited for, with a deadline of this procedure's own.
    attempt_.launched = true;
    attempt_.deadline = now + startDeadline_;
  } else if (!attempt_.launched) {
    if (!autoStart_) {
      connectFailed(attempt_.error);
      return;
    }
    reportError(fmt::format("starting VEMO ({})", attempt_.error));
    if (!io_->startEditor(attempt_.error)) {
      connectFailed(attempt_.error);
      return;
    }
    launchedUnheard_ = true;
    launchedExitSeen_ = false;
    attempt_.launched = true;
    attempt_.deadline = now + startDeadline_;
  } else if (launchedUnheard_ && !io_->launchedEditorRunning()) {
    // The editor we started ended without listening: no wait can help.
    attempt_.error = "VEMO exited before it was listening";
    connectFailed(attempt_.error);
    return;
  } else if (now >= attempt_.deadline) {
    connectFailed(attempt_.error);
    return;
  }
  attempt_.next = now + retryInterval_;
}

bool MCPBridgeHost::editorStartStillPending() { return launchedUnheard_ && io_->launchedEditorRunning(); }

void MCPBridgeHost::failWithoutConnecting() {
  attempt_.error = "the input ended before VEMO was connected";
  connectFailed(attempt_.error);
}

void MCPBridgeHost::connectFailed(const std::string& error) {
  attempt_.active = false;
  reportError(fmt::format("cannot connect: {}", error));
  if (resuming_) {
    // The core took the editor for connected: its requests are lost with it.
    dropConnection();
    return;
  }
  deliver(core_.onConnectFailed(fmt::format("Cannot reach VEMO: {}. Ask the user to start Vemora.", error)));
}

}  // namespace vemo
