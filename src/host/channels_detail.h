// Shared between the portable and the platform parts of the channels; not for
// other users.
#pragma once

#include "host/channels.h"
#include "platform/launcher.h"

#include <memory>

namespace vemo {

// The loop's I/O on the process's standard streams and the editor's
// endpoint. The standard streams and the wait are the platform's
// (channels_posix.cpp, channels_win32.cpp); the editor's part is portable.
class SystemLoopIo final : public LoopIo {
 public:
  explicit SystemLoopIo(PipeConnectionPtr editor = nullptr);
  ~SystemLoopIo() override;
  SystemLoopIo(const SystemLoopIo&) = delete;
  SystemLoopIo& operator=(const SystemLoopIo&) = delete;

  bool startClientInput(std::string& error) override;
  IoResult readClient(char* data, std::size_t size) override;
  IoResult writeClient(const char* data, std::size_t size) override;
#if !defined(_WIN32)
  IoResult writeClientGather(const IoSlice* slices, std::size_t count) override;
#endif
  IoStatus clientOutputState() override;

  PipeOpenResult openEditor(const std::string& endpoint, std::string& error) override;
  IoResult readEditor(char* data, std::size_t size) override;
  IoResult writeEditor(const char* data, std::size_t size) override;
  void closeEditor() override;

  bool startEditor(std::string& error) override;
  bool launchedEditorRunning() override { return started_.running(); }
  void releaseFreeMemory() override;

  IoInterest wait(const IoInterest& interest, std::optional<std::chrono::milliseconds> timeout) override;
  Clock::time_point now() override { return Clock::now(); }

  struct State;

 private:
  std::unique_ptr<State> state_;
  PipeConnectionPtr editor_;
  StartedEditor started_;
};

}  // namespace vemo
