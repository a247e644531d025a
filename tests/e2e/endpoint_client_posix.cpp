// POSIX side of the endpoint client: a Unix socket at the path the pipe name
// stands for, read by one thread blocked in recv.
#include "e2e/endpoint_client.h"

#include "platform/runtime_dir.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace vemo::e2e {

struct EndpointClient::Impl {
  int fd = -1;
  std::thread reader;
};

std::unique_ptr<EndpointClient> EndpointClient::connect(const std::string& endpoint, std::string& error) {
  // The same mapping of pipe names as both programs apply.
  std::optional<std::filesystem::path> socketPath = endpointSocketPath(endpoint, error);
  if (!socketPath) return nullptr;
  const std::string path = socketPath->string();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = "connect " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  std::unique_ptr<EndpointClient> client(new EndpointClient());
  client->impl_ = std::make_unique<Impl>();
  client->impl_->fd = fd;
  client->impl_->reader = std::thread([fd, queue = &client->in_] {
    char buffer[65536];
    for (;;) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      queue->append(buffer, static_cast<size_t>(n));
    }
    queue->finish();
  });
  return client;
}

EndpointClient::~EndpointClient() {
  // shutdown wakes the reader blocked in recv; then it can be joined.
  ::shutdown(impl_->fd, SHUT_RDWR);
  if (impl_->reader.joinable()) impl_->reader.join();
  ::close(impl_->fd);
}

bool EndpointClient::writeLine(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::send(impl_->fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void removeEndpointLeftovers(const std::string& endpoint) {
  std::string error;
  if (std::optional<std::filesystem::path> path = endpointSocketPath(endpoint, error)) ::unlink(path->c_str());
}

std::optional<std::filesystem::path> endpointSocketFile(const std::string& endpoint) {
  std::string error;
  return endpointSocketPath(endpoint, error, FolderCreation::LookOnly);
}

}  // namespace vemo::e2e
