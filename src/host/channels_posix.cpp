// POSIX byte channels: standard input and output, non-blocking, waited on
// together with the editor's socket with poll. poll rather than epoll:
// standard input may be a regular file or /dev/null, which epoll refuses, and
// there are never more than three descriptors.

#include "host/channels.h"

#include "host/channels_detail.h"
#include "host/output_queue.h"
#include "platform/descriptor_io.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vemo {

struct SystemLoopIo::State {
  bool clientInput = false;
};

namespace {

// How the loop reads standard input and writes standard output. The open
// file descriptions behind them are the host's, shared with whoever reads
// or writes the same pipe after us (a wrapper script, the host itself), and
// a signal, SIGKILL above all, leaves no chance to change a shared status
// back. So the loop changes none: a pipe or terminal is opened again
// through /proc, which gives a description of its own to make non-blocking;
// a socket, which cannot be opened again, is read and written with
// MSG_DONTWAIT; a regular file never blocks. Only where /proc cannot open
// it is the shared status changed, and changed back at a normal end.
struct ClientStream {
  int fd;                        // the standard descriptor, or our own one on the same file
  bool socket = false;           // recv and send with MSG_DONTWAIT
  bool madeNonBlocking = false;  // the shared status was changed (no /proc)
};
ClientStream g_client[2] = {{STDIN_FILENO}, {STDOUT_FILENO}};

ClientStream openClientStream(int fd, int access) {
  ClientStream stream{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return stream;
  if (S_ISSOCK(info.st_mode)) {
    stream.socket = true;
    return stream;
  }
  if (!S_ISFIFO(info.st_mode) && ::isatty(fd) == 0) return stream;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int own = ::open(self.c_str(), access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (own >= 0) {
    stream.fd = own;
    return stream;
  }
  stream.madeNonBlocking = makeNonBlocking(fd);
  return stream;
}

// glibc's own starting value, kept from being raised.
constexpr int mmapThresholdBytes = 128 * 1024;
// Free memory at the top of the heap kept rather than given back at once:
// room for a batch of listings, so that replies freed as a burst drains are
// not unmapped only to be faulted in again by the next.
constexpr int trimThresholdBytes = 512 * 1024;

}  // namespace

void restoreChannels() {
  for (ClientStream& stream : g_client) {
    if (stream.madeNonBlocking) makeBlocking(stream.fd);
    stream.madeNonBlocking = false;
  }
}

SystemLoopIo::SystemLoopIo(PipeConnectionPtr editor) : state_(std::make_unique<State>()), editor_(std::move(editor)) {}

SystemLoopIo::~SystemLoopIo() = default;

void SystemLoopIo::releaseFreeMemory() {
#if defined(__GLIBC__)
  // glibc keeps freed heap blocks below its trim threshold resident.
  ::malloc_trim(0);
#endif
}

bool SystemLoopIo::startClientInput(std::string&) {
  // A reader that went away must show up as a failed write, not kill us.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
#if defined(__GLIBC__)
  // glibc raises its mmap threshold each time a mapped block is freed; past
  // that, messages of hundreds of KiB come from the heap, where what is freed
  // stays resident and fragments, and a long burst of them held the process
  // megabytes over its bound. A fixed threshold keeps every large message in
  // its own mapping, given back whole when it is freed.
  ::mallopt(M_MMAP_THRESHOLD, mmapThresholdBytes);
  // Fixing the mmap threshold also fixes the trim threshold at glibc's
  // 128 KiB: a few listings freed at once crossed it, and the heap shrank and
  // grew again for every batch of pipelined requests. What a burst leaves
  // is handed back when the session idles (releaseFreeMemory).
  ::mallopt(M_TRIM_THRESHOLD, trimThresholdBytes);
#endif
  restoreChannels();
  for (ClientStream& stream : g_client) {
    if (stream.fd > STDOUT_FILENO) ::close(stream.fd);
  }
  g_client[STDIN_FILENO] = openClientStream(STDIN_FILENO, O_RDONLY);
  g_client[STDOUT_FILENO] = openClientStream(STDOUT_FILENO, O_WRONLY);
  state_->clientInput = true;
  return true;
}

IoResult SystemLoopIo::readClient(char* data, std::size_t size) {
  const ClientStream& in = g_client[STDIN_FILENO];
  return in.socket ? receiveFromSocket(in.fd, data, size) : readDescriptor(in.fd, data, size);
}

IoResult SystemLoopIo::writeClient(const char* data, std::size_t size) {
  const ClientStream& out = g_client[STDOUT_FILENO];
  return out.socket ? sendToSocket(out.fd, data, size) : writeDescriptor(out.fd, data, size);
}

IoResult SystemLoopIo::writeClientGather(const IoSlice* slices, std::size_t count) {
  iovec vectors[OutputQueue::gatherSlices];
  count = std::min(count, std::size(vectors));
  for (std::size_t i = 0; i < count; ++i) vectors[i] = iovec{const_cast<char*>(slices[i].data), slices[i].size};
  const ClientStream& out = g_client[STDOUT_FILENO];
  return out.socket ? sendToSocketGather(out.fd, vectors, static_cast<int>(count))
                    : writeDescriptorGather(out.fd, vectors, static_cast<int>(count));
}

IoStatus SystemLoopIo::clientOutputState() { return IoStatus::Done; }

IoInterest SystemLoopIo::wait(const IoInterest& interest, std::optional<std::chrono::milliseconds> timeout) {
  pollfd fds[4];
  nfds_t count = 0;
  auto add = [&](int fd, short events) -> pollfd* {
    if (fd < 0) return nullptr;
    fds[count] = pollfd{fd, events, 0};
    return &fds[count++];
  };
  // Without POLLIN, poll still reports a pipe's or a terminal's hang-up;
  // POLLRDHUP adds a socket whose peer shut its sending side.
  const bool watchInput = (interest.clientIn || interest.clientEnd) && state_->clientInput;
  const pollfd* inEntry = add(watchInput ? g_client[STDIN_FILENO].fd : -1, interest.clientIn ? POLLIN : POLLRDHUP);
  const pollfd* outEntry = add(interest.clientOut ? g_client[STDOUT_FILENO].fd : -1, POLLOUT);
  const short editorEvents = static_cast<short>((interest.editorIn ? POLLIN : 0) | (interest.editorOut ? POLLOUT : 0));
  const pollfd* editorEntry = add(editor_ && editorEvents != 0 ? pipeWaitHandles(*editor_).socket : -1, editorEvents);
  // A pidfd turns readable once its process has ended.
  const pollfd* exitEntry = add(interest.editorExit ? started_.exitDescriptor() : -1, POLLIN);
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
  ready.editorExit = exitEntry != nullptr && exitEntry->revents != 0;
  return ready;
}

}  // namespace vemo
