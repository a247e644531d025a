// The editor's endpoint where only a Unix socket can show it: a second
// editor, a stale socket file a crashed one left, and a live server too busy
// to accept. Windows pipes have neither files nor a backlog.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "connection_fixture.h"
#include "test_client.h"

namespace vemo::editor {
namespace {

namespace fs = std::filesystem;

TEST_F(ConnectionTest, ASecondEditorIsRefusedAndAStaleSocketReplaced) {
  const std::string endpoint = uniqueTestEndpoint("twice");
  EventLog log(logPath);
  std::string error;
  auto first = EndpointListener::open(endpoint, log, error);
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(EndpointListener::open(endpoint, log, error));
  EXPECT_NE(error.find("another editor already serves"), std::string::npos) << error;
  first->withdraw();
  EXPECT_FALSE(fs::exists(endpoint));

  // A socket file that nobody answers on, as a crashed editor leaves it.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(endpoint));
  auto second = EndpointListener::open(endpoint, log, error);
  ASSERT_TRUE(second) << error;
  EXPECT_TRUE(TestClient::connect(endpoint));
  second->withdraw();
}

TEST_F(ConnectionTest, AnEditorTooBusyToAcceptIsStillSeenAsServing) {
  // A live server whose backlog is full: a blocking look would wait for it
  // to accept, which it never does here.
  const std::string endpoint = uniqueTestEndpoint("busy");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 0), 0);
  std::vector<int> waiting;
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    waiting.push_back(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
  }
  EXPECT_EQ(errno, EAGAIN);

  EventLog log(logPath);
  std::string error;
  EXPECT_FALSE(EndpointListener::open(endpoint, log, error));
  EXPECT_NE(error.find("another editor already serves"), std::string::npos) << error;
  EXPECT_TRUE(fs::exists(endpoint));
  for (int fd : waiting) ::close(fd);
  ::close(server);
  ::unlink(endpoint.c_str());
}

}  // namespace
}  // namespace vemo::editor
