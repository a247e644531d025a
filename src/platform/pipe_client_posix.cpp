// POSIX pipe client: the Unix stream socket that stands for the editor's
// named pipe, non-blocking from the start, its owner read with SO_PEERCRED.

#include "platform/pipe_client.h"

#include "platform/descriptor_io.h"
#include "platform/diagnostics.h"
#include "platform/platform_internal.h"
#include "platform/runtime_dir.h"
#include "platform/system_failure.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vemo {

struct PipeConnection {
  int socket = -1;
};

namespace {

// Only an instance of our own user may receive the assistant's messages.
bool isPipeServerSameUser(int fd) {
  if (const auto& check = detail::pipeOwnerCheckOverride()) return check();
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    reportError(formatSystemFailure("getsockopt(SO_PEERCRED)", static_cast<uint32_t>(errno)));
    return false;
  }
  return peer.uid == ::geteuid();
}

int connectOnce(int fd, const sockaddr_un& address) {
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

IoResult readPipe(PipeConnection& connection, char* data, std::size_t size) {
  return readDescriptor(connection.socket, data, size);
}

IoResult writePipe(PipeConnection& connection, const char* data, std::size_t size) {
  return sendToSocket(connection.socket, data, size);
}

PipeWaitHandles pipeWaitHandles(const PipeConnection& connection) {
  PipeWaitHandles handles;
  handles.socket = connection.socket;
  return handles;
}

void closePipeConnection(PipeConnection* connection) {
  if (connection == nullptr) return;
  if (connection->socket >= 0) ::close(connection->socket);
  delete connection;
}

PipeConnectionPtr tryOpenEditorPipe(const std::string& endpoint, PipeOpenResult& result, std::string& error) {
  result = PipeOpenResult::Unusable;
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

  // Non-blocking from the start: a listener with a full backlog answers
  // EAGAIN instead of holding the loop.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int code = fd < 0 ? errno : connectOnce(fd, address);
  if (code != 0) {
    if (fd >= 0) ::close(fd);
    // A file or folder of that name (connect says only "refused"): no editor
    // can listen there, as no pipe server can on a Windows name that opens a
    // file.
    struct stat st {};
    if (code != EAGAIN && ::lstat(text.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
      result = PipeOpenResult::NotAPipe;
      error = fmt::format("The endpoint {} is not a pipe", endpoint);
      return {};
    }
    // Refused by the file system (a folder we may not enter, a socket we
    // may not write): no editor we start could listen there for us, so say
    // so rather than start one and wait for it.
    if (code == EACCES || code == EPERM) {
      result = PipeOpenResult::AccessDenied;
      error = fmt::format("Access to the endpoint {} is denied (error {})", endpoint, static_cast<uint32_t>(code));
      return {};
    }
    result = code == EAGAIN ? PipeOpenResult::Busy : PipeOpenResult::NotListening;
    error = fmt::format("VEMO is not listening on {} (error {})", endpoint, static_cast<uint32_t>(code));
    return {};
  }
  if (!isPipeServerSameUser(fd)) {
    result = PipeOpenResult::OtherUser;
    ::close(fd);
    error = fmt::format("The endpoint {} belongs to another user", endpoint);
    return {};
  }
  PipeConnectionPtr connection(new PipeConnection);
  connection->socket = fd;
  result = PipeOpenResult::Connected;
  return connection;
}

}  // namespace vemo
