// POSIX byte channels: standard input and output and the editor's Unix
// stream socket (the stand-in for the named pipe), all non-blocking, waited
// on together with poll. poll rather than epoll: standard input may be a
// regular file or /dev/null, which epoll refuses, and there are never more
// than four descriptors.

#include "host/channels.h"

#include "host/channels_detail.h"
#include "platform/diagnostics.h"
#include "platform/runtime_dir.h"
#include "platform/system_failure.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vemo {

struct PipeConnection {
  int socket = -1;
};

struct SystemLoopIo::State {
  bool clientInput = false;
};

namespace {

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

int connectOnce(int fd, const sockaddr_un& address) {
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// The one place that turns a read or write result into what the loop needs:
// EAGAIN is "wait for readiness", never an end.
IoResult ioResult(ssize_t done, bool reading) {
  if (done > 0) return {IoStatus::Done, static_cast<std::size_t>(done)};
  if (done == 0) return reading ? IoResult{IoStatus::Ended, 0} : IoResult{IoStatus::WouldBlock, 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::WouldBlock, 0};
  return {IoStatus::Ended, 0};
}

template <typename Call>
ssize_t retryInterrupted(Call call) {
  ssize_t done;
  do {
    done = call();
  } while (done < 0 && errno == EINTR);
  return done;
}

// Pipes and sockets are made non-blocking; a terminal or a regular file is
// left as it is, since its description is usually shared with the shell
// that started us, and poll already says when it can be used.
void makeNonBlocking(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) return;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

void releaseFreeMemory() {
#if defined(__GLIBC__)
  // glibc keeps freed blocks below its (self-raising) thresholds mapped.
  ::malloc_trim(0);
#endif
}

void prepareChannels() {
  // A reader that went away must show up as a failed write, not kill us.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

SystemLoopIo::SystemLoopIo(PipeConnectionPtr editor) : state_(std::make_unique<State>()), editor_(std::move(editor)) {}

SystemLoopIo::~SystemLoopIo() = default;

bool SystemLoopIo::startClientInput(std::string&) {
  makeNonBlocking(STDIN_FILENO);
  makeNonBlocking(STDOUT_FILENO);
  state_->clientInput = true;
  return true;
}

IoResult SystemLoopIo::readClient(char* data, std::size_t size) {
  return ioResult(retryInterrupted([&] { return ::read(STDIN_FILENO, data, size); }), true);
}

IoResult SystemLoopIo::writeClient(const char* data, std::size_t size) {
  return ioResult(retryInterrupted([&] { return ::write(STDOUT_FILENO, data, size); }), false);
}

bool SystemLoopIo::clientOutputInFlight() { return false; }

IoInterest SystemLoopIo::wait(const IoInterest& interest, std::optional<std::chrono::milliseconds> timeout) {
  pollfd fds[3];
  nfds_t count = 0;
  auto add = [&](int fd, short events) -> pollfd* {
    if (fd < 0) return nullptr;
    fds[count] = pollfd{fd, events, 0};
    return &fds[count++];
  };
  // Without POLLIN, poll still reports a pipe's or a terminal's hang-up;
  // POLLRDHUP adds a socket whose peer shut its sending side.
  const bool watchInput = (interest.clientIn || interest.clientEnd) && state_->clientInput;
  const pollfd* inEntry = add(watchInput ? STDIN_FILENO : -1, interest.clientIn ? POLLIN : POLLRDHUP);
  const pollfd* outEntry = add(interest.clientOut ? STDOUT_FILENO : -1, POLLOUT);
  const short editorEvents = static_cast<short>((interest.editorIn ? POLLIN : 0) | (interest.editorOut ? POLLOUT : 0));
  const pollfd* editorEntry = add(editor_ && editorEvents != 0 ? editor_->socket : -1, editorEvents);
  int ms = -1;
  if (timeout) ms = static_cast<int>(std::clamp<long long>(timeout->count(), 0, 24LL * 3600 * 1000));
  IoInterest ready;
  if (::poll(fds, count, ms) <= 0) return ready;  // time-out, or EINTR: the loop looks again
  const short anyIn = POLLIN | POLLHUP | POLLERR | POLLNVAL;
  const short anyOut = POLLOUT | POLLHUP | POLLERR | POLLNVAL;
  if (inEntry != nullptr) {
    ready.clientIn = interest.clientIn && (inEntry->revents & anyIn) != 0;
    ready.clientEnd = interest.clientEnd && (inEntry->revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
  }
  ready.clientOut = outEntry != nullptr && (outEntry->revents & anyOut) != 0;
  if (editorEntry != nullptr) {
    ready.editorIn = interest.editorIn && (editorEntry->revents & anyIn) != 0;
    ready.editorOut = interest.editorOut && (editorEntry->revents & anyOut) != 0;
  }
  return ready;
}

IoResult readEditor(PipeConnection& connection, char* data, std::size_t size) {
  return ioResult(retryInterrupted([&] { return ::recv(connection.socket, data, size, MSG_DONTWAIT); }), true);
}

IoResult writeEditor(PipeConnection& connection, const char* data, std::size_t size) {
  return ioResult(retryInterrupted([&] { return ::send(connection.socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT); }),
                  false);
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
