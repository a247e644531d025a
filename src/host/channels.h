// The byte channels of the bridge: the standard-input reader, the pipe reader
// and the two writers, plus the editor connection they work on. Readers only
// read and post events; everything else runs on the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vemo {

class MCPBridgeHost;

// One open connection to the editor: the pipe (a Unix socket on POSIX), its
// I/O events on Windows, and the reader thread. The layout is the platform's
// own; the deleter closes it through closePipeConnection, so a connection is
// released the same way on every path.
struct PipeConnection;
struct PipeConnectionCloser {
  void operator()(PipeConnection* connection) const;
};
using PipeConnectionPtr = std::unique_ptr<PipeConnection, PipeConnectionCloser>;

// Reads are done in chunks of this size; one chunk is one event.
inline constexpr std::size_t readChunkBytes = 65536;
// Writes go in pieces of at most this size.
inline constexpr std::size_t writePieceBytes = 1048576;

// Body of the standard-input thread: posts ClientData per read and one
// ClientClosed at the end or on a failed read.
void runStdinReader(MCPBridgeHost& host);

// Starts the pipe reader of `connection`, which posts EditorData and finally
// EditorClosed with `generation`, and keeps its thread in the connection so
// that closing joins it. Returns false (and sets `error`) when the thread
// cannot be started.
bool startPipeReader(PipeConnection& connection, MCPBridgeHost& host, uint64_t generation, std::string& error);

// Writes the message and a newline to standard output. Returns only when the
// whole line is out; a failed write ends the process at once with status 0,
// because the assistant's host is gone and nothing is left to do.
void writeToClient(std::string_view message);

// Writes the message and a newline to the editor; false on any failure.
bool writeToEditor(PipeConnection& connection, std::string_view message);

// Stops the reader (its EditorClosed is posted before this returns), joins it
// and releases everything the connection holds. Main thread only.
void closePipeConnection(PipeConnection* connection);

// How long opening the endpoint waits while every instance is busy (Windows:
// WaitNamedPipeW; POSIX: a listener whose backlog is full).
inline constexpr std::chrono::milliseconds pipeBusyWait{2000};

// Opens the editor's end of the endpoint and checks that it is served by our
// own user. Empty, with the reason in `error`, when it cannot be used. A
// quick probe passes a shorter `busyWait` (at least 1 ms).
PipeConnectionPtr openEditorPipe(const std::string& endpoint, std::string& error,
                                 std::chrono::milliseconds busyWait = pipeBusyWait);

// Process-wide preparation of the standard streams before the loop runs (on
// POSIX: SIGPIPE ignored, so a closed peer is a failed write, not a signal).
void prepareChannels();

// Writes `message` plus a newline through `write` in pieces of at most
// writePieceBytes. `write` returns the count it wrote, or a negative value on
// failure; a zero count is simply tried again from the same position.
// Returns false at the first failure.
using PieceWriter = std::function<long long(const char* data, std::size_t size)>;
bool writeLineInPieces(std::string_view message, const PieceWriter& write);

}  // namespace vemo
