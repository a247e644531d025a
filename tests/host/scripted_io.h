// A LoopIo that plays both peers of the bridge, the editor's start and the
// clock from a script, on the thread that runs the loop: the assistant's
// streams and the editor's connection are byte queues, and time is virtual.
// Whenever the loop would wait with nothing ready, the next step of the
// script runs, or the clock moves to the loop's next timer, whichever comes
// first; so a test runs the loop to its end without sleeping, and a fuzzer
// can drive it from bytes.
#pragma once

#include "host/channels.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vemo {

// The loop would wait for ever: nothing is ready, no timer is set and the
// script has no step left.
struct LoopStuck : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Bytes a peer sent, taken from the front.
struct ScriptedBytes {
  std::string bytes;
  std::size_t taken = 0;
  std::size_t unread() const { return bytes.size() - taken; }
};

class ScriptedLoopIo final : public LoopIo {
 public:
  // With `realOpener`, openEditor is that LoopIo's (the system's pipe client
  // and its checks); otherwise the scripted editor's.
  explicit ScriptedLoopIo(std::unique_ptr<LoopIo> realOpener = nullptr);

  // The script. A step runs when the loop would wait with nothing ready,
  // `delay` after the step before it ran; the loop's timers fire meanwhile.
  using Step = std::function<void()>;
  void then(Step step) { after(std::chrono::milliseconds(0), std::move(step)); }
  void after(std::chrono::milliseconds delay, Step step);
  bool scriptDone() const { return steps_.empty(); }

  // The assistant's side.
  void sendClient(std::string bytes);
  // Hangs up: a held-back wait sees it at once, reads once the bytes before
  // it are taken.
  void endClient() { clientEnded_ = true; }
  // The reader of standard output is gone: every write fails.
  void closeClientOutput() { clientOutputClosed_ = true; }
  // How many more bytes the assistant takes before it stops reading; none:
  // no limit.
  void setClientRoom(std::optional<std::size_t> room) { clientRoom_ = room; }
  // Reads of either peer take at most this many bytes.
  void setReadLimit(std::size_t bytes) { readLimit_ = bytes; }
  std::size_t clientUnread() const { return clientIn_.unread(); }
  const std::string& clientOutput() const { return clientOut_; }

  // The scripted editor: what an attempt to open it finds (NotListening
  // until set), what it sends and takes, and its hang-up.
  void setOpenResult(PipeOpenResult result) { openResult_ = result; }
  void sendEditor(std::string bytes);
  void hangUpEditor() { editorHungUp_ = true; }
  void setEditorRoom(std::optional<std::size_t> room) { editorRoom_ = room; }
  const std::string& editorReceived() const { return editorOut_; }  // by every connection, in order
  bool editorConnected() const { return connected_; }

  // Starting the editor: launches fail with `error` while it is set; a
  // started editor runs until exitLaunchedEditor.
  void setLaunchError(std::optional<std::string> error) { launchError_ = std::move(error); }
  void exitLaunchedEditor() { launchedRunning_ = false; }
  int launches() const { return launches_; }
  int releases() const { return releases_; }

  // Virtual time since the loop started.
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - Clock::time_point());
  }
  // What the bridge did, in order: "client" for bytes to the assistant,
  // "open" for a connection made, "editor" for bytes to the editor,
  // "launch" for an editor started (repeats of one kind joined).
  const std::vector<std::string>& effects() const { return effects_; }

  bool startClientInput(std::string& error) override;
  IoResult readClient(char* data, std::size_t size) override;
  IoResult writeClient(const char* data, std::size_t size) override;
  IoStatus clientOutputState() override { return IoStatus::Done; }
  PipeOpenResult openEditor(const std::string& endpoint, std::string& error) override;
  IoResult readEditor(char* data, std::size_t size) override;
  IoResult writeEditor(const char* data, std::size_t size) override;
  void closeEditor() override;
  bool startEditor(std::string& error) override;
  bool launchedEditorRunning() override { return launchedRunning_; }
  void releaseFreeMemory() override { ++releases_; }
  IoInterest wait(const IoInterest& interest, std::optional<std::chrono::milliseconds> timeout) override;
  Clock::time_point now() override { return now_; }

 private:
  struct Scripted {
    std::chrono::milliseconds delay;
    Step step;
  };
  IoInterest ready(const IoInterest& interest) const;
  IoResult take(ScriptedBytes& from, char* data, std::size_t size) const;
  void note(const char* effect);

  std::unique_ptr<LoopIo> realOpener_;
  std::deque<Scripted> steps_;
  Clock::time_point now_{};
  Clock::time_point lastStep_{};
  std::size_t waits_ = 0;
  std::size_t readLimit_ = static_cast<std::size_t>(-1);

  ScriptedBytes clientIn_;
  bool clientEnded_ = false;
  bool clientOutputClosed_ = false;
  std::string clientOut_;
  std::optional<std::size_t> clientRoom_;

  PipeOpenResult openResult_ = PipeOpenResult::NotListening;
  bool connected_ = false;
  bool editorHungUp_ = false;
  ScriptedBytes editorIn_;
  std::string editorOut_;
  std::optional<std::size_t> editorRoom_;

  std::optional<std::string> launchError_;
  bool launchedRunning_ = false;
  int launches_ = 0;
  int releases_ = 0;
  std::vector<std::string> effects_;
};

}  // namespace vemo
