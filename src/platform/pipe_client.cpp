// The parts of the pipe client that are the same on every platform: the
// blocking open for callers outside the loop and the test seam of the owner
// check.

#include "platform/pipe_client.h"

#include "platform/pipe_client_testing.h"
#include "platform/platform_internal.h"

#include <thread>
#include <utility>

namespace vemo {

namespace {
std::function<bool()>& ownerCheckSlot() {
  static std::function<bool()> check;
  return check;
}
}  // namespace

const std::function<bool()>& detail::pipeOwnerCheckOverride() { return ownerCheckSlot(); }

void setPipeOwnerCheckForTesting(std::function<bool()> check) { ownerCheckSlot() = std::move(check); }

void PipeConnectionCloser::operator()(PipeConnection* connection) const { closePipeConnection(connection); }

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
