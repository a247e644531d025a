// A lock that serialises a piece of work between this user's processes.
// Windows: the session-wide named mutex "Local\<name>". POSIX: flock() on
// "<runtime dir>/<name>.lock". Either way a holder that dies releases it (an
// abandoned mutex, a closed descriptor), so a crash never blocks the others.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vemo {

enum class LockState { Owned, NotOwned, NotCreated };

class ProcessLock {
 public:
  // Creates the lock and waits at most `wait` to own it.
  ProcessLock(std::string_view name, std::chrono::milliseconds wait);
  // Releases the lock when owned, then closes it.
  ~ProcessLock();
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

  LockState state() const { return state_; }
  // Why the lock was not created: the system's error number, or 0 with the
  // reason in words (POSIX: the runtime directory was refused).
  uint32_t systemError() const { return systemError_; }
  const std::string& reason() const { return reason_; }

 private:
  struct Native;  // the mutex handle or the lock file's descriptor
  std::unique_ptr<Native> native_;
  LockState state_ = LockState::NotCreated;
  uint32_t systemError_ = 0;
  std::string reason_;
};

}  // namespace vemo
