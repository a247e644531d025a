/*
 * Plays the bridge's two peers and its clock. Reads and writes move bytes through in-memory queues
 * bounded by an optional room and a read limit. ready reports which requested events those queues
 * can satisfy now. wait, when nothing is ready, either moves virtual time to the loop's timer or
 * runs the next scripted step, one step per wait, and effects records the order of the bridge's
 * outputs.
 */
#include "host/scripted_io.h"

#include <algorithm>
#include <cstring>

namespace vemo {

namespace {

// A loop that waits this often without the script moving spins.
constexpr std::size_t kMaxWaits = 10'000'000;

// Appends what `room` allows; WouldBlock when it allows nothing.
IoResult put(std::string& to, std::optional<std::size_t>& room, const char* data, std::size_t size) {
  // No room means no limit. With room 3 and size 5, three bytes are appended and room drops to 0,
  // so the next put returns WouldBlock.
  const std::size_t count = room ? std::min(size, *room) : size;
  if (count == 0) return {IoStatus::WouldBlock, 0};
  to.append(data, count);
  if (room) *room -= count;
  return {IoStatus::Done, count};
}

bool any(const IoInterest& r) {
  return r.clientIn || r.clientEnd || r.clientOut || r.editorIn || r.editorOut || r.editorExit;
}

}  // namespace

ScriptedLoopIo::ScriptedLoopIo(std::unique_ptr<LoopIo> realOpener) : realOpener_(std::move(realOpener)) {}

void ScriptedLoopIo::after(std::chrono::milliseconds delay, Step step) { steps_.push_back({delay, std::move(step)}); }

void ScriptedLoopIo::sendClient(std::string bytes) { clientIn_.bytes += bytes; }

void ScriptedLoopIo::sendEditor(std::string bytes) { editorIn_.bytes += bytes; }

void ScriptedLoopIo::note(const char* effect) {
  // Consecutive repeats of one effect are joined except "open", so two connections in a row show
  // as two entries.
  if (effects_.empty() || effects_.back() != effect || std::strcmp(effect, "open") == 0) effects_.push_back(effect);
}

IoResult ScriptedLoopIo::take(ScriptedBytes& from, char* data, std::size_t size) const {
  const std::size_t count = std::min({size, from.unread(), readLimit_});
  std::memcpy(data, from.bytes.data() + from.taken, count);
  from.taken += count;
  // Once everything is read the queue is reset, so its string does not keep growing across sends.
  if (from.unread() == 0) from = ScriptedBytes{};
  return {IoStatus::Done, count};
}

bool ScriptedLoopIo::startClientInput(std::string&) { return true; }

IoResult ScriptedLoopIo::readClient(char* data, std::size_t size) {
  if (clientIn_.unread() > 0) return take(clientIn_, data, size);
  // Bytes sent before endClient are read first; only then does a read see Ended.
  return {clientEnded_ ? IoStatus::Ended : IoStatus::WouldBlock, 0};
}

IoResult ScriptedLoopIo::writeClient(const char* data, std::size_t size) {
  if (clientOutputClosed_) return {IoStatus::Ended, 0};
  const IoResult result = put(clientOut_, clientRoom_, data, size);
  if (result.status == IoStatus::Done) note("client");
  return result;
}

PipeOpenResult ScriptedLoopIo::openEditor(const std::string& endpoint, std::string& error) {
  PipeOpenResult result = openResult_;
  if (realOpener_) {
    result = realOpener_->openEditor(endpoint, error);
    // A real connection is not used: the scripted editor plays it.
    realOpener_->closeEditor();
  } else if (result != PipeOpenResult::Connected) {
    error = "the scripted editor is not listening";
  }
  if (result != PipeOpenResult::Connected) return result;
  connected_ = true;
  // A new connection starts without the previous connection's hang-up.
  editorHungUp_ = false;
  note("open");
  return result;
}

IoResult ScriptedLoopIo::readEditor(char* data, std::size_t size) {
  if (!connected_) return {IoStatus::Ended, 0};
  if (editorIn_.unread() > 0) return take(editorIn_, data, size);
  return {editorHungUp_ ? IoStatus::Ended : IoStatus::WouldBlock, 0};
}

IoResult ScriptedLoopIo::writeEditor(const char* data, std::size_t size) {
  if (!connected_ || editorHungUp_) return {IoStatus::Ended, 0};
  const IoResult result = put(editorOut_, editorRoom_, data, size);
  if (result.status == IoStatus::Done) note("editor");
  return result;
}

void ScriptedLoopIo::closeEditor() {
  // What the editor sent and the bridge did not read goes with the connection.
  if (connected_) editorIn_ = ScriptedBytes{};
  connected_ = false;
}

bool ScriptedLoopIo::startEditor(std::string& error) {
  ++launches_;
  note("launch");
  if (launchError_) {
    error = *launchError_;
    return false;
  }
  launchedRunning_ = true;
  return true;
}

IoInterest ScriptedLoopIo::ready(const IoInterest& interest) const {
  IoInterest ready;
  ready.clientIn = interest.clientIn && (clientIn_.unread() > 0 || clientEnded_);
  ready.clientEnd = interest.clientEnd && clientEnded_;
  // A closed output counts as ready, so the loop tries the write and sees Ended instead of waiting
  // for room.
  ready.clientOut = interest.clientOut && (clientOutputClosed_ || !clientRoom_ || *clientRoom_ > 0);
  if (connected_) {
    ready.editorIn = interest.editorIn && (editorIn_.unread() > 0 || editorHungUp_);
    ready.editorOut = interest.editorOut && (editorHungUp_ || !editorRoom_ || *editorRoom_ > 0);
  }
  // The exit is reported only for an editor that was started and has since been told to exit.
  ready.editorExit = interest.editorExit && launches_ > 0 && !launchedRunning_;
  return ready;
}

IoInterest ScriptedLoopIo::wait(const IoInterest& interest, std::optional<std::chrono::milliseconds> timeout) {
  // Every call is counted, so a loop that spins without the script moving fails with LoopStuck
  // instead of running for ever.
  if (++waits_ > kMaxWaits) throw LoopStuck("the loop keeps waiting without the script moving");
  const IoInterest found = ready(interest);
  if (any(found)) return found;
  const Clock::time_point deadline = now_ + timeout.value_or(std::chrono::milliseconds(0));
  // The loop's timer comes first: time moves to it.
  if (timeout && (steps_.empty() || deadline < lastStep_ + steps_.front().delay)) {
    now_ = deadline;
    return {};
  }
  if (steps_.empty()) throw LoopStuck("the loop waits for ever with nothing left in the script");
  // Time never moves back. With lastStep 100 ms, delay 50 and now already 180 through timers, the
  // step runs at 180 and the next delay counts from there.
  now_ = std::max(now_, lastStep_ + steps_.front().delay);
  lastStep_ = now_;
  // The step is removed before it runs, so steps it adds go behind the remaining ones.
  const Step step = std::move(steps_.front().step);
  steps_.pop_front();
  step();
  // One step a wait: the loop looks at its timers before the next one.
  return ready(interest);
}

}  // namespace vemo
