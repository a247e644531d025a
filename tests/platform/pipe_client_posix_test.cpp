// Opening the editor's endpoint on POSIX when every connection the listener
// queues is taken: the stand-in for a busy pipe.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/pipe_client.h"
#include "support/scratch_dir.h"

namespace vemo {
namespace {

using namespace std::chrono_literals;

TEST(OpenEditorPipe, AListenerThatNeverAcceptsCountsAsNotListeningAfterTheBusyWait) {
  // A full backlog is the stand-in for every pipe instance being busy: the
  // attempt waits about two seconds, then gives up instead of hanging.
  testing::ScratchDir dir;
  const std::string path = (dir / "busy.sock").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    fillers.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
  }
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(openEditorPipe(path, error));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error, fmt::format("VEMO is not listening on {} (error {})", path, EAGAIN));
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 5s);
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

}  // namespace
}  // namespace vemo
