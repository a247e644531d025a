// POSIX side of the freshness check: file stamps from stat(), and the
// manifest lock as flock() on a file in the runtime directory (a lock whose
// holder died is released with its descriptor, like an abandoned mutex).

#include "manifest/freshness.h"

#include "platform/diagnostics.h"
#include "platform/runtime_dir.h"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vemo {

const char* const editorLibraryName = "libvemodll.so";

namespace {

// 100-ns ticks between 1601-01-01 and 1970-01-01, both UTC.
constexpr int64_t unixEpochAsFileTime = 116444736000000000;

std::chrono::milliseconds& lockWait() {
  static std::chrono::milliseconds wait{60000};
  return wait;
}

}  // namespace

std::string fileStamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  const int64_t ticks = static_cast<int64_t>(info.st_mtim.tv_sec) * 10000000 + info.st_mtim.tv_nsec / 100 +
                        unixEpochAsFileTime;
  return fmt::format("{}:{}", static_cast<uint64_t>(info.st_size), ticks);
}

void ManifestLock::setWaitForTesting(std::chrono::milliseconds wait) { lockWait() = wait; }

ManifestLock::ManifestLock() {
  std::string error;
  const std::optional<std::filesystem::path> folder = runtimeDirectory(error);
  if (!folder) {
    // The folder's own reason (refused owner or mode, a failed mkdir) says
    // what to fix; no error number would.
    reportError(fmt::format("cannot create the manifest lock: {}", error));
    return;
  }
  // Close-on-exec: an editor started for regeneration must not inherit the
  // lock and keep it after we are gone.
  const int fd = ::open((*folder / "vemo-mcp-manifest.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    reportError(fmt::format("cannot create the manifest lock (error {})", static_cast<uint32_t>(errno)));
    return;
  }
  handle_ = fd;
  const auto deadline = std::chrono::steady_clock::now() + lockWait();
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      owned_ = true;
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reportError("cannot lock the manifest; continuing without the lock");
}

ManifestLock::~ManifestLock() {
  if (handle_ < 0) return;
  if (owned_) ::flock(static_cast<int>(handle_), LOCK_UN);
  ::close(static_cast<int>(handle_));
}

}  // namespace vemo
