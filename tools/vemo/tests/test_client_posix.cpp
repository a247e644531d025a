// POSIX test client: a Unix socket at the path the endpoint maps to.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/runtime_dir.h"
#include "support/unique_name.h"
#include "test_client.h"

namespace vemo::editor {
namespace {

class SocketClient final : public TestClient {
 public:
  explicit SocketClient(int fd) : fd_(fd) {}
  ~SocketClient() override { ::close(fd_); }
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  std::optional<std::string> readLine() override {
    for (;;) {
      const size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::string pending_;
};

}  // namespace

std::unique_ptr<TestClient> TestClient::connect(const std::string& endpoint) {
  std::string error;
  const auto path = endpointSocketPath(endpoint, error);
  if (!path) return nullptr;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // recv then gives up with EAGAIN after the read time limit.
  const timeval limit{kReadTimeoutMs / 1000, static_cast<suseconds_t>(kReadTimeoutMs % 1000) * 1000};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<SocketClient>(fd);
}

std::string uniqueTestEndpoint(std::string_view tag) {
  // A plain socket path (what VEMO_MCP_ENDPOINT may hold) keeps the tests
  // out of the user's runtime directory.
  return (std::filesystem::temp_directory_path() / vemo::testing::uniqueName("vemo-editor-" + std::string(tag)))
      .string();
}

}  // namespace vemo::editor
