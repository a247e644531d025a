// POSIX side of the editor's system services.
#include "system.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/system_failure.h"

namespace vemo::editor {

uint64_t currentProcessId() { return static_cast<uint64_t>(::getpid()); }

// With SIGPIPE ignored, a write to a socket whose peer has gone fails with EPIPE instead of ending
// the process.
void prepareProcess() { ::signal(SIGPIPE, SIG_IGN); }

bool appendToFile(const std::filesystem::path& file, std::string_view bytes) {
  // With O_APPEND each write lands at the current end of file, so concurrent appenders never
  // overwrite each other. O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // An interrupted write is retried, and a short write continues with the bytes that remain.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  error = formatSystemFailure("rename", static_cast<uint32_t>(errno));
  return false;
}

// On POSIX both ways of ending are _exit, which skips atexit handlers and stdio flushing.
void exitNow(int code) { ::_exit(code); }

void dieAbruptly(int code) { ::_exit(code); }

}  // namespace vemo::editor
