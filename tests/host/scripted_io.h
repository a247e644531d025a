// A LoopIo that plays both peers of the bridge for tests: the assistant's
// streams as byte queues and the editor as a scripted endpoint, or the
// system's real endpoint when one is given. The test feeds and reads it from
// its own thread while the host's loop runs on another.
#pragma once

#include "host/channels.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vemo {

// Bytes a peer sent, taken from the front.
struct ScriptedBytes {
  std::string bytes;
  std::size_t taken = 0;
  std::size_t unread() const { return bytes.size() - taken; }
};

class ScriptedLoopIo final : public LoopIo {
 public:
  // With `realEditor`, the editor side is that LoopIo's; otherwise it is
  // the scripted editor below.
  explicit ScriptedLoopIo(std::unique_ptr<LoopIo> realEditor = nullptr);

  // The assistant's side.
  void sendClient(std::string bytes);
  void endClient();  // hangs up: seen at once, even with bytes unread
  size_t clientUnread();
  std::string clientOutput();
  // Waits until the output holds `count` lines; the output then.
  std::string waitForClientLines(size_t count);
  // How many more bytes the assistant takes before it stops reading; none:
  // no limit.
  void setClientRoom(std::optional<size_t> room);

  // The scripted editor.
  void setEditorListening(bool listening);
  void sendEditor(std::string bytes);
  void hangUpEditor();
  void setEditorRoom(std::optional<size_t> room);
  std::string editorReceived();  // by every connection, in order
  // Waits until the editor received `count` lines; false after the wait.
  bool waitForEditorLines(size_t count);

  // What the bridge did, in order: "client" for bytes to the assistant,
  // "open" for a connection made, "editor" for bytes to the editor.
  std::vector<std::string> effects();

  bool startClientInput(std::string& error) override;
  IoResult readClient(char* data, std::size_t size) override;
  IoResult writeClient(const char* data, std::size_t size) override;
  bool clientOutputInFlight() override { return false; }
  PipeOpenResult openEditor(const std::string& endpoint, std::string& error) override;
  IoResult readEditor(char* data, std::size_t size) override;
  IoResult writeEditor(const char* data, std::size_t size) override;
  void closeEditor() override;
  IoInterest wait(const IoInterest& interest, std::optional<std::chrono::milliseconds> timeout) override;
  Clock::time_point now() override { return Clock::now(); }

 private:
  IoInterest readyLocked(const IoInterest& interest);
  void note(const char* effect);
  bool waitFor(const std::function<bool()>& done);

  std::unique_ptr<LoopIo> realEditor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  ScriptedBytes clientIn_;
  bool clientEnded_ = false;
  std::string clientOut_;
  std::optional<size_t> clientRoom_;
  bool listening_ = false;
  bool connected_ = false;
  bool editorHungUp_ = false;
  ScriptedBytes editorIn_;
  std::string editorOut_;
  std::optional<size_t> editorRoom_;
  std::vector<std::string> effects_;
};

}  // namespace vemo
