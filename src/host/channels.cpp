// The parts of the byte channels that are the same on every platform: the
// loop's editor connection, the blocking open for callers outside the loop
// and the test seam of the owner check.

#include "host/channels.h"

#include "host/channels_detail.h"
#include "host/host_testing.h"

#include <thread>
#include <utility>

namespace vemo {

namespace {
std::function<bool()>& ownerCheckSlot() {
  static std::function<bool()> check;
  return check;
}
}  // namespace

const std::function<bool()>& pipeOwnerCheckOverride() { return ownerCheckSlot(); }

void setPipeOwnerCheckForTesting(std::function<bool()> check) { ownerCheckSlot() = std::move(check); }

void PipeConnectionCloser::operator()(PipeConnection* connection) const { closePipeConnection(connection); }

std::unique_ptr<LoopIo> makeSystemLoopIo(PipeConnectionPtr editor) {
  return std::make_unique<SystemLoopIo>(std::move(editor));
}

PipeOpenResult SystemLoopIo::openEditor(const std::string& endpoint, std::string& error) {
  PipeOpenResult result = PipeOpenResult::NotListening;
  PipeConnectionPtr connection = tryOpenEditorPipe(endpoint, result, error);
  if (connection) editor_ = std::move(connection);
  return result;
}

IoResult SystemLoopIo::readEditor(char* data, std::size_t size) {
  if (!editor_) return {IoStatus::Ended, 0};
  return vemo::readEditor(*editor_, data, size);
}

IoResult SystemLoopIo::writeEditor(const char* data, std::size_t size) {
  if (!editor_) return {IoStatus::Ended, 0};
  return vemo::writeEditor(*editor_, data, size);
}

void SystemLoopIo::closeEditor() { editor_.reset(); }

PipeConnectionPtr openEditorPipe(const std::string& endpoint, std::string& error, std::chrono::milliseconds busyWait) {
  PipeOpenResult result = PipeOpenResult::NotListening;
  return openEditorPipe(endpoint, result, error, busyWait);
}

PipeConnectionPtr openEditorPipe(const std::string& endpoint, PipeOpenResult& result, std::string& error,
                                 std::chrono::milliseconds busyWait) {
  PipeConnectionPtr connection = tryOpenEditorPipe(endpoint, result, error);
  const auto deadline = std::chrono::steady_clock::now() + busyWait;
  while (result == PipeOpenResult::Busy && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(busyPipeRetry);
    connection = tryOpenEditorPipe(endpoint, result, error);
  }
  // One more attempt after the wait, as after WaitNamedPipeW.
  if (result == PipeOpenResult::Busy) connection = tryOpenEditorPipe(endpoint, result, error);
  return connection;
}

}  // namespace vemo
