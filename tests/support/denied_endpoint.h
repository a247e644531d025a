// An endpoint this process is refused access to, as a user meets it when a
// host's settings name another user's runtime folder (POSIX: a socket in a
// folder we may not enter) or an elevated editor's pipe (Windows: a pipe
// whose server lets nobody open it for writing). Someone listens there, so
// only the refusal can stop an open.
#pragma once

#include <memory>
#include <string>

namespace vemo::testing {

// The number the system reports the refusal with: EACCES, or
// ERROR_ACCESS_DENIED.
extern const int kAccessDeniedError;

class DeniedEndpoint {
 public:
  DeniedEndpoint();
  ~DeniedEndpoint();
  DeniedEndpoint(const DeniedEndpoint&) = delete;
  DeniedEndpoint& operator=(const DeniedEndpoint&) = delete;

  // Empty when it could not be set up; `problem` then says why.
  const std::string& endpoint() const { return endpoint_; }
  const std::string& problem() const { return problem_; }

 private:
  struct State;  // the platform's listener and whatever the refusal needs
  std::unique_ptr<State> state_;
  std::string endpoint_;
  std::string problem_;
};

}  // namespace vemo::testing
