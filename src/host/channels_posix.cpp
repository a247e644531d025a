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
#include <malloc.h>
#include <iterator>
#include <poll.h>
#include <unistd.h>

namespace vemo {

struct SystemLoopIo::State {
  bool clientInput = false;
};

namespace {

// The standard streams this process made non-blocking.
bool g_madeNonBlocking[2] = {false, false};

// glibc's own starting value, kept from being raised.
constexpr int mmapThresholdBytes = 128 * 1024;
// Free memory at the top of the heap kept rather than given back at once:
// room for a batch of listings, so that replies freed as a burst drains are
// not unmapped only to be faulted in again by the next.
constexpr int trimThresholdBytes = 512 * 1024;

}  // namespace

void restoreChannels() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    if (g_madeNonBlocking[fd]) makeBlocking(fd);
    g_madeNonBlocking[fd] = false;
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
  g_madeNonBlocking[STDIN_FILENO] = makeNonBlocking(STDIN_FILENO);
  g_madeNonBlocking[STDOUT_FILENO] = makeNonBlocking(STDOUT_FILENO);
  state_->clientInput = true;
  return true;
}

IoResult SystemLoopIo::readClient(char* data, std::size_t size) { return readDescriptor(STDIN_FILENO, data, size); }

IoResult SystemLoopIo::writeClient(const char* data, std::size_t size) {
  return writeDescriptor(STDOUT_FILENO, data, size);
}

IoResult SystemLoopIo::writeClientGather(const IoSlice* slices, std::size_t count) {
  iovec vectors[OutputQueue::gatherSlices];
  count = std::min(count, std::size(vectors));
  for (std::size_t i = 0; i < count; ++i) vectors[i] = iovec{const_cast<char*>(slices[i].data), slices[i].size};
  return writeDescriptorGather(STDOUT_FILENO, vectors, static_cast<int>(count));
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
  const pollfd* inEntry = add(watchInput ? STDIN_FILENO : -1, interest.clientIn ? POLLIN : POLLRDHUP);
  const pollfd* outEntry = add(interest.clientOut ? STDOUT_FILENO : -1, POLLOUT);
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
