#include "host/scripted_io.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace vemo {

using namespace std::chrono_literals;

namespace {
// How long a test waits for the loop before it gives up.
constexpr auto kPatience = 15s;
// How often a real editor is looked at while nothing scripted is ready.
constexpr auto kRealEditorPoll = 5ms;

IoResult take(ScriptedBytes& from, char* data, std::size_t size) {
  const std::size_t count = std::min(size, from.unread());
  std::memcpy(data, from.bytes.data() + from.taken, count);
  from.taken += count;
  if (from.unread() == 0) from = ScriptedBytes{};
  return {IoStatus::Done, count};
}

// Appends what `room` allows; WouldBlock when it allows nothing.
IoResult put(std::string& to, std::optional<size_t>& room, const char* data, std::size_t size) {
  const std::size_t count = room ? std::min(size, *room) : size;
  if (count == 0) return {IoStatus::WouldBlock, 0};
  to.append(data, count);
  if (room) *room -= count;
  return {IoStatus::Done, count};
}
}  // namespace

ScriptedLoopIo::ScriptedLoopIo(std::unique_ptr<LoopIo> realEditor) : realEditor_(std::move(realEditor)) {}

void ScriptedLoopIo::sendClient(std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  clientIn_.bytes += bytes;
  changed_.notify_all();
}

void ScriptedLoopIo::endClient() {
  std::lock_guard<std::mutex> lock(mutex_);
  clientEnded_ = true;
  changed_.notify_all();
}

size_t ScriptedLoopIo::clientUnread() {
  std::lock_guard<std::mutex> lock(mutex_);
  return clientIn_.unread();
}

std::string ScriptedLoopIo::clientOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  return clientOut_;
}

bool ScriptedLoopIo::waitFor(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kPatience, done);
}

std::string ScriptedLoopIo::waitForClientLines(size_t count) {
  waitFor([&] { return static_cast<size_t>(std::count(clientOut_.begin(), clientOut_.end(), '\n')) >= count; });
  return clientOutput();
}

void ScriptedLoopIo::setClientRoom(std::optional<size_t> room) {
  std::lock_guard<std::mutex> lock(mutex_);
  clientRoom_ = room;
  changed_.notify_all();
}

void ScriptedLoopIo::setEditorListening(bool listening) {
  std::lock_guard<std::mutex> lock(mutex_);
  listening_ = listening;
}

void ScriptedLoopIo::sendEditor(std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  editorIn_.bytes += bytes;
  changed_.notify_all();
}

void ScriptedLoopIo::hangUpEditor() {
  std::lock_guard<std::mutex> lock(mutex_);
  editorHungUp_ = true;
  changed_.notify_all();
}

void ScriptedLoopIo::setEditorRoom(std::optional<size_t> room) {
  std::lock_guard<std::mutex> lock(mutex_);
  editorRoom_ = room;
  changed_.notify_all();
}

std::string ScriptedLoopIo::editorReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  return editorOut_;
}

bool ScriptedLoopIo::waitForEditorLines(size_t count) {
  return waitFor([&] { return static_cast<size_t>(std::count(editorOut_.begin(), editorOut_.end(), '\n')) >= count; });
}

std::vector<std::string> ScriptedLoopIo::effects() {
  std::lock_guard<std::mutex> lock(mutex_);
  return effects_;
}

void ScriptedLoopIo::note(const char* effect) {
  if (effects_.empty() || effects_.back() != effect || std::strcmp(effect, "open") == 0) effects_.push_back(effect);
}

bool ScriptedLoopIo::startClientInput(std::string&) { return true; }

IoResult ScriptedLoopIo::readClient(char* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (clientIn_.unread() > 0) return take(clientIn_, data, size);
  return {clientEnded_ ? IoStatus::Ended : IoStatus::WouldBlock, 0};
}

IoResult ScriptedLoopIo::writeClient(const char* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  const IoResult result = put(clientOut_, clientRoom_, data, size);
  if (result.status == IoStatus::Done) {
    note("client");
    changed_.notify_all();
  }
  return result;
}

PipeOpenResult ScriptedLoopIo::openEditor(const std::string& endpoint, std::string& error) {
  if (realEditor_) {
    const PipeOpenResult result = realEditor_->openEditor(endpoint, error);
    std::lock_guard<std::mutex> lock(mutex_);
    if (result == PipeOpenResult::Connected) note("open");
    return result;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!listening_) {
    error = "the scripted editor is not listening";
    return PipeOpenResult::NotListening;
  }
  connected_ = true;
  editorHungUp_ = false;
  note("open");
  return PipeOpenResult::Connected;
}

IoResult ScriptedLoopIo::readEditor(char* data, std::size_t size) {
  if (realEditor_) return realEditor_->readEditor(data, size);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!connected_) return {IoStatus::Ended, 0};
  if (editorIn_.unread() > 0) return take(editorIn_, data, size);
  return {editorHungUp_ ? IoStatus::Ended : IoStatus::WouldBlock, 0};
}

IoResult ScriptedLoopIo::writeEditor(const char* data, std::size_t size) {
  if (realEditor_) {
    const IoResult result = realEditor_->writeEditor(data, size);
    std::lock_guard<std::mutex> lock(mutex_);
    if (result.status == IoStatus::Done) note("editor");
    return result;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!connected_ || editorHungUp_) return {IoStatus::Ended, 0};
  const IoResult result = put(editorOut_, editorRoom_, data, size);
  if (result.status == IoStatus::Done) {
    note("editor");
    changed_.notify_all();
  }
  return result;
}

void ScriptedLoopIo::closeEditor() {
  if (realEditor_) {
    realEditor_->closeEditor();
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // What the editor sent and the bridge did not read goes with the connection.
  connected_ = false;
  editorIn_ = ScriptedBytes{};
}

IoInterest ScriptedLoopIo::readyLocked(const IoInterest& interest) {
  IoInterest ready;
  ready.clientIn = interest.clientIn && (clientIn_.unread() > 0 || clientEnded_);
  ready.clientEnd = interest.clientEnd && clientEnded_;
  ready.clientOut = interest.clientOut && (!clientRoom_ || *clientRoom_ > 0);
  if (!realEditor_ && connected_) {
    ready.editorIn = interest.editorIn && (editorIn_.unread() > 0 || editorHungUp_);
    ready.editorOut = interest.editorOut && (!editorRoom_ || *editorRoom_ > 0 || editorHungUp_);
  }
  return ready;
}

IoInterest ScriptedLoopIo::wait(const IoInterest& interest, std::optional<std::chrono::milliseconds> timeout) {
  const auto deadline = Clock::now() + timeout.value_or(0ms);
  const auto any = [](const IoInterest& r) {
    return r.clientIn || r.clientEnd || r.clientOut || r.editorIn || r.editorOut;
  };
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    IoInterest ready = readyLocked(interest);
    if (realEditor_ && (interest.editorIn || interest.editorOut)) {
      IoInterest editorOnly;
      editorOnly.editorIn = interest.editorIn;
      editorOnly.editorOut = interest.editorOut;
      lock.unlock();
      const IoInterest editor = realEditor_->wait(editorOnly, any(ready) ? 0ms : kRealEditorPoll);
      lock.lock();
      ready.editorIn = editor.editorIn;
      ready.editorOut = editor.editorOut;
      ready.clientIn = interest.clientIn && (ready.clientIn || clientIn_.unread() > 0 || clientEnded_);
    }
    if (any(ready)) return ready;
    const auto now = Clock::now();
    if (timeout && now >= deadline) return ready;
    if (realEditor_) {
      changed_.wait_until(lock, timeout ? std::min(deadline, now + kRealEditorPoll) : now + kRealEditorPoll);
    } else if (timeout) {
      changed_.wait_until(lock, deadline);
    } else {
      changed_.wait(lock);
    }
  }
}

}  // namespace vemo
