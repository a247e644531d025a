// Windows: a pipe served for inbound messages only, which refuses a client
// that opens it for reading as well, as the bridge does.
#include "support/denied_endpoint.h"

#include "platform/win32.h"
#include "support/unique_name.h"

namespace vemo::testing {

const int kAccessDeniedError = ERROR_ACCESS_DENIED;

struct DeniedEndpoint::State {
  ScopedHandle pipe;
};

DeniedEndpoint::DeniedEndpoint() : state_(std::make_unique<State>()) {
  const std::string name = "\\\\.\\pipe\\" + uniqueName("vemo-denied");
  const std::wstring wide(name.begin(), name.end());
  state_->pipe.reset(
      ::CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
  if (!state_->pipe) {
    problem_ = formatLastError("CreateNamedPipeW");
    return;
  }
  endpoint_ = name;
}

DeniedEndpoint::~DeniedEndpoint() = default;

}  // namespace vemo::testing
