// POSIX endpoint: a Unix stream socket at the path the bridge computes from
// the same endpoint name, admitting only peers of our effective uid.
#include "endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "event_log.h"
#include "platform/runtime_dir.h"
#include "platform/system_failure.h"

namespace vemo::editor {
namespace {

std::string failure(std::string_view what) { return formatSystemFailure(what, static_cast<uint32_t>(errno)); }

bool fillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

class SocketStream final : public IByteStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream() override { close(); }

  size_t read(char* buffer, size_t size) override {
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return 0;
    }
  }

  bool writeAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      const size_t piece = std::min<size_t>(bytes.size(), 1u << 20);
      const ssize_t n = ::send(fd_, bytes.data(), piece, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void close() override {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class SocketListener final : public EndpointListener {
 public:
  // `inode` is empty when our socket file could not be looked at after bind:
  // then no file there is known to be ours, and none is ever removed.
  SocketListener(int fd, std::string path, std::optional<ino_t> inode, EventLog& log)
      : fd_(fd), path_(std::move(path)), inode_(inode), log_(log) {}
  ~SocketListener() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::unique_ptr<IByteStream> accept(int timeoutMs) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int wait = -1;
      if (timeoutMs >= 0) {
        // A timeout of 0 still looks once: that is how clients already
        // waiting are collected before an idle exit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        wait = static_cast<int>(std::max<int64_t>(left.count(), 0));
      }
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, wait);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return nullptr;

      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        // Out of descriptors and the like: back off instead of spinning on
        // a listening socket that stays readable.
        if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        continue;
      }
      // The socket file sits in a private folder, but a path given through
      // VEMO_MCP_ENDPOINT may not; the owner check is what keeps other users
      // out. They are closed before a single byte is read or written.
      ucred cred{};
      socklen_t length = sizeof cred;
      if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
        log_.write("refused peer: " + failure("getsockopt(SO_PEERCRED)"));
        ::close(client);
        continue;
      }
      if (cred.uid != ::geteuid()) {
        log_.write("refused peer uid " + std::to_string(cred.uid));
        ::close(client);
        continue;
      }
      return std::make_unique<SocketStream>(client);
    }
  }

  void stopNewConnections() override {
    // Only our own socket file: a newer editor may have replaced it.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && inode_ && st.st_ino == *inode_)
      ::unlink(path_.c_str());
  }

  void withdraw() override {
    stopNewConnections();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::string path_;
  std::optional<ino_t> inode_;
  EventLog& log_;
};

// Whether some process accepts connections on the socket path right now.
bool someoneAnswers(const sockaddr_un& address) {
  // Non-blocking, so that a full backlog answers EAGAIN at once instead of
  // holding us until the busy server gets round to it.
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return false;
  const bool answered = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                        errno == EAGAIN || errno == EINPROGRESS;  // a full backlog still means a live server
  ::close(probe);
  return answered;
}

}  // namespace

std::unique_ptr<EndpointListener> EndpointListener::open(const std::string& endpoint, EventLog& log,
                                                         std::string& error) {
  const std::optional<std::filesystem::path> socketPath = endpointSocketPath(endpoint, error);
  if (!socketPath) return nullptr;
  const std::string path = socketPath->string();
  sockaddr_un address{};
  if (!fillAddress(path, address)) {
    error = "the socket path '" + path + "' is too long";
    return nullptr;
  }

  // A socket file left by an editor that died is in the way of bind; one
  // that somebody still answers on belongs to a running editor, which we
  // must not take over.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = "'" + path + "' exists and is not a socket";
      return nullptr;
    }
    if (someoneAnswers(address)) {
      error = "another editor already serves '" + path + "'";
      return nullptr;
    }
    ::unlink(path.c_str());
  }

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = failure("socket");
    return nullptr;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = failure("bind '" + path + "'");
    ::close(fd);
    return nullptr;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    error = failure("listen");
    ::close(fd);
    ::unlink(path.c_str());
    return nullptr;
  }
  std::optional<ino_t> inode;
  if (::lstat(path.c_str(), &st) == 0) inode = st.st_ino;
  return std::make_unique<SocketListener>(fd, path, inode, log);
}

}  // namespace vemo::editor
