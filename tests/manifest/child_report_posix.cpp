/*
 * Builds the POSIX start report: a line with the parent, session and own process ids, then each
 * descriptor below 1024 that fcntl finds open.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "manifest/child_report.h"

namespace vemo::testing {

std::string childStartReport() {
  // Which descriptors are open, whether 0-2 are /dev/null, and the session.
  struct stat null {};
  ::stat("/dev/null", &null);
  std::string text = fmt::format("ppid={} sid={} pid={}\nfds=", ::getppid(), ::getsid(0), ::getpid());
  for (int fd = 0; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) continue;
    struct stat info {};
    // A descriptor counts as null when it is a character device with the same device number as
    // /dev/null.
    const bool isNull = ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == null.st_rdev;
    text += fmt::format("{}{} ", fd, isNull ? "n" : "");
  }
  text += "\n";
  return text;
}

}  // namespace vemo::testing
