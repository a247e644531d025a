// POSIX: file names are the argument's bytes; the standard descriptors and
// the signal dispositions are made what the bridge relies on.

#include "platform/process_start.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vemo {

void prepareProcess() {
  // A closed standard descriptor would be handed to the next file we open:
  // the editor socket could receive the replies, or the manifest lock the
  // diagnostics.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  // Inherited as ignored, SIGCHLD makes children reap themselves, and the
  // wait for the manifest writer could never see its exit status.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &action, nullptr);
  // A reader that went away, even of the "--help" text, must be a failed
  // write, not a signal.
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &action, nullptr);
}

std::filesystem::path programNameAsPath(const char* argument) {
  return argument == nullptr ? std::filesystem::path() : std::filesystem::path(argument);
}

}  // namespace vemo
