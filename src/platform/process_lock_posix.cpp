// POSIX process lock: flock() on a file in the runtime directory, polled
// without blocking so that the wait has a bound.

#include "platform/process_lock.h"

#include "platform/runtime_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace vemo {

struct ProcessLock::Native {
  explicit Native(int descriptor) : fd(descriptor) {}
  ~Native() {
    if (owned) ::flock(fd, LOCK_UN);
    ::close(fd);
  }
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;

  int fd;
  bool owned = false;
};

ProcessLock::ProcessLock(std::string_view name, std::chrono::milliseconds wait) {
  const std::optional<std::filesystem::path> folder = runtimeDirectory(reason_);
  // The folder's own reason (refused owner or mode, a failed mkdir) says
  // what to fix; no error number would.
  if (!folder) return;
  reason_.clear();
  // Close-on-exec: a program started while the lock is held must not
  // inherit it and keep it after we are gone.
  const std::filesystem::path file = *folder / (std::string(name) + ".lock");
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    systemError_ = static_cast<uint32_t>(errno);
    return;
  }
  native_ = std::make_unique<Native>(fd);
  state_ = LockState::NotOwned;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      native_->owned = true;
      state_ = LockState::Owned;
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ProcessLock::~ProcessLock() = default;

}  // namespace vemo
