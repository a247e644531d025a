// POSIX byte channels: standard input and output through read and write, the
// editor's end as a Unix stream socket (the stand-in for the named pipe),
// with a reader thread blocked in recv that shutdown() ends.

#include "host/channels.h"

#include "host/bridge_host.h"
#include "host/channels_detail.h"
#include "platform/diagnostics.h"
#include "platform/runtime_dir.h"
#include "platform/system_failure.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vemo {

struct PipeConnection {
  int socket = -1;
  std::thread reader;
};

namespace {

// How often a connect that finds the listener's backlog full tries again,
// within the wait that stands in for WaitNamedPipeW on a busy pipe.
constexpr auto busyPoll = std::chrono::milliseconds(10);

void runPipeReader(PipeConnection* connection, MCPBridgeHost* host, uint64_t generation) {
  std::vector<char> buffer(readChunkBytes);
  for (;;) {
    const ssize_t got = ::recv(connection->socket, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the editor closed its end, a read failed, or shutdown() ended it
    host->postEvent(BridgeEventKind::EditorData, std::string(buffer.data(), static_cast<std::size_t>(got)),
                    generation);
  }
  buffer = {};
  host->postEvent(BridgeEventKind::EditorClosed, std::string(), generation);
}

int connectOnce(int fd, const sockaddr_un& address) {
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Only an instance of our own user may receive the assistant's messages.
bool isPipeServerSameUser(int fd) {
  if (const auto& check = pipeOwnerCheckOverride()) return check();
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    reportError(formatSystemFailure("getsockopt(SO_PEERCRED)", static_cast<uint32_t>(errno)));
    return false;
  }
  return peer.uid == ::geteuid();
}

}  // namespace

void prepareChannels() {
  // A reader that went away must show up as a failed write, not kill us.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

void runStdinReader(MCPBridgeHost& host) {
  std::vector<char> buffer(readChunkBytes);
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    host.postEvent(BridgeEventKind::ClientData, std::string(buffer.data(), static_cast<std::size_t>(got)), 0);
  }
  buffer = {};
  host.postEvent(BridgeEventKind::ClientClosed, std::string(), 0);
}

bool startPipeReader(PipeConnection& connection, MCPBridgeHost& host, uint64_t generation, std::string& error) {
  try {
    connection.reader = std::thread(runPipeReader, &connection, &host, generation);
    return true;
  } catch (const std::system_error& e) {
    error = fmt::format("cannot start the pipe reader: {}", e.what());
    return false;
  }
}

void writeToClient(std::string_view message) {
  const bool written = writeLineInPieces(message, [](const char* data, std::size_t size) -> long long {
    for (;;) {
      const ssize_t done = ::write(STDOUT_FILENO, data, size);
      if (done < 0 && errno == EINTR) continue;
      return done;
    }
  });
  // The assistant's host is gone: nothing is left to do, and unwinding could
  // only block on threads that wait for it.
  if (!written) std::_Exit(0);
}

bool writeToEditor(PipeConnection& connection, std::string_view message) {
  return writeLineInPieces(message, [&connection](const char* data, std::size_t size) -> long long {
    for (;;) {
      const ssize_t done = ::send(connection.socket, data, size, MSG_NOSIGNAL);
      if (done < 0 && errno == EINTR) continue;
      return done;
    }
  });
}

void closePipeConnection(PipeConnection* connection) {
  if (connection == nullptr) return;
  // shutdown() makes the blocked recv return 0, and every later one too, so
  // the reader ends whatever it was doing; closing first could hand its
  // descriptor number to someone else while recv still uses it.
  if (connection->socket >= 0) ::shutdown(connection->socket, SHUT_RDWR);
  if (connection->reader.joinable()) connection->reader.join();
  if (connection->socket >= 0) ::close(connection->socket);
  delete connection;
}

PipeConnectionPtr openEditorPipe(const std::string& endpoint, std::string& error, std::chrono::milliseconds busyWait) {
  try {
    utf8ToWide(endpoint);  // the Windows program could not convert such a name either
  } catch (const IConvError&) {
    error = "The endpoint name is not valid UTF-8";
    return {};
  }
  std::string pathError;
  const std::optional<std::filesystem::path> path = endpointSocketPath(endpoint, pathError);
  if (!path) {
    error = pathError;
    return {};
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path->native();
  std::memcpy(address.sun_path, text.data(), std::min(text.size(), sizeof address.sun_path - 1));

  // Non-blocking while connecting: a listener with a full backlog would
  // otherwise hold the main thread for as long as it pleases.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int code = fd < 0 ? errno : connectOnce(fd, address);
  if (fd >= 0 && code == EAGAIN) {
    const auto deadline = std::chrono::steady_clock::now() + busyWait;
    while (code == EAGAIN && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(busyPoll);
      code = connectOnce(fd, address);
    }
    if (code == EAGAIN) code = connectOnce(fd, address);
  }
  if (code != 0) {
    if (fd >= 0) ::close(fd);
    error = fmt::format("VEMO is not listening on {} (error {})", endpoint, static_cast<uint32_t>(code));
    return {};
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (!isPipeServerSameUser(fd)) {
    ::close(fd);
    error = fmt::format("The endpoint {} belongs to another user", endpoint);
    return {};
  }
  PipeConnectionPtr connection(new PipeConnection);
  connection->socket = fd;
  return connection;
}

}  // namespace vemo
