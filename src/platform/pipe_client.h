// The client end of the editor's pipe (a Unix stream socket on POSIX):
// opened only when its server runs as our own user, then read and written
// without ever blocking. The host's loop and the set-up check use it; the
// wait on it is theirs, through pipeWaitHandles.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace vemo {

// Reads on the pipe are done in chunks of this size (and the host reads its
// other side the same way).
inline constexpr std::size_t readChunkBytes = 65536;

enum class IoStatus : int {
  Done,        // `bytes` moved (at least one)
  WouldBlock,  // nothing now; the wait reports when to try again
  Ended,       // end of input, or the peer failed or went away
};
struct IoResult {
  IoStatus status = IoStatus::WouldBlock;
  std::size_t bytes = 0;
};

// One open connection to the editor: the pipe and, on Windows, its
// overlapped operations. The layout is the platform's own; the deleter
// closes it through closePipeConnection, so a connection is released the
// same way on every path.
struct PipeConnection;
struct PipeConnectionCloser {
  void operator()(PipeConnection* connection) const;
};
using PipeConnectionPtr = std::unique_ptr<PipeConnection, PipeConnectionCloser>;

// What one attempt to open the endpoint found.
enum class PipeOpenResult : int {
  Connected,
  Busy,          // every instance is taken (a full backlog on POSIX): try again shortly
  NotListening,  // nobody serves the endpoint
  OtherUser,     // served, but not by a process of our user (or its owner cannot be read)
  NotAPipe,      // the name opens something other than a pipe (POSIX: names a non-socket): no editor can serve it
  AccessDenied,  // the system refuses us the endpoint (its folder or the socket; Windows: the pipe): no editor start
                 // can change that
  Unusable,      // the name itself cannot be used; starting an editor cannot cure it
};

// One attempt, never waiting: the connection, or the reason in `error`.
PipeConnectionPtr tryOpenEditorPipe(const std::string& endpoint, PipeOpenResult& result, std::string& error);

// Opens and owner-checks the endpoint the blocking way, for callers outside
// the loop: a busy endpoint is tried again every `busyPipeRetry` for up to
// `busyWait`; a quick probe passes a shorter one.
inline constexpr std::chrono::milliseconds busyPipeWait{2000};
inline constexpr std::chrono::milliseconds busyPipeRetry{10};
PipeConnectionPtr openEditorPipe(const std::string& endpoint, std::string& error,
                                 std::chrono::milliseconds busyWait = busyPipeWait);
// The same, also saying what the last attempt found.
PipeConnectionPtr openEditorPipe(const std::string& endpoint, PipeOpenResult& result, std::string& error,
                                 std::chrono::milliseconds busyWait = busyPipeWait);

// Non-blocking. A read of fewer bytes than arrived leaves the rest to the
// next read. A write that returns WouldBlock may keep using the bytes it was
// given (Windows: the overlapped write in flight): the caller offers the same
// bytes again until they are reported Done.
IoResult readPipe(PipeConnection& connection, char* data, std::size_t size);
IoResult writePipe(PipeConnection& connection, const char* data, std::size_t size);

// What a wait on the connection watches, in the system's own terms. Each
// platform fills its part and leaves the other's as it is.
struct PipeWaitHandles {
  // POSIX: the socket, for either direction.
  int socket = -1;
  // Windows: the event of the read and of the write in flight; null for an
  // operation not in flight, which the next readPipe or writePipe starts, so
  // that it is to be tried rather than waited for.
  void* readEvent = nullptr;
  void* writeEvent = nullptr;
};
PipeWaitHandles pipeWaitHandles(const PipeConnection& connection);

// Cancels what is in flight and releases everything the connection holds.
void closePipeConnection(PipeConnection* connection);

}  // namespace vemo
