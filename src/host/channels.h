// The byte channels of the bridge as its one event loop sees them: the
// standard streams and the editor connection, read and written without ever
// blocking, and one wait for all of them. The editor's pipe is the platform's
// (platform/pipe_client.h); the standard streams and the wait are per
// platform here (channels_posix.cpp, channels_win32.cpp); the reading,
// framing and writing logic above them is the host's, written once.
#pragma once

// The editor connection and the results of every read and write.
#include "platform/pipe_client.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vemo {

// Writes go in pieces of at most this size.
inline constexpr std::size_t writePieceBytes = 1048576;

// Some bytes of a gather write.
struct IoSlice {
  const char* data;
  std::size_t size;
};

// What the loop waits for, and what the wait found ready. A ready flag is a
// hint: the operation may still report WouldBlock.
struct IoInterest {
  bool clientIn = false;
  // Standard input held back: only its end (end of file, hang-up) is
  // watched. Ready means it was seen.
  bool clientEnd = false;
  bool clientOut = false;
  bool editorIn = false;
  bool editorOut = false;
  // The editor startEditor started: ready once it has ended.
  bool editorExit = false;
};

// Every effect of the loop goes through here: the assistant's streams, the
// one connection to the editor, starting the editor and watching it, one
// wait for all of them, the clock the loop's timers run on, and the state of
// the process it changes. The host is given one at construction: the
// system's (makeSystemLoopIo) in the program, one that plays both peers and
// the clock from a script in tests and fuzzers. Used on the loop's thread
// only.
class LoopIo {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~LoopIo() = default;

  // Prepares the process and standard input for the loop (on POSIX: SIGPIPE
  // ignored, so a closed peer is a failed write, not a signal; standard input
  // non-blocking. On Windows: a reader thread). Until then standard input is
  // not read. False, with the reason, when that cannot be done.
  virtual bool startClientInput(std::string& error) = 0;
  virtual IoResult readClient(char* data, std::size_t size) = 0;
  virtual IoResult writeClient(const char* data, std::size_t size) = 0;
  // The slices in order, as far as standard output takes them without
  // waiting, in one call where the system has one (POSIX: writev). Done
  // counts the bytes taken from the front. This form: writeClient slice by
  // slice.
  virtual IoResult writeClientGather(const IoSlice* slices, std::size_t count);
  // What became of the bytes writeClient accepted (Windows hands some to a
  // writer thread): Done when all are out, WouldBlock while some are still
  // on their way, Ended when writing them failed: the reader is gone.
  virtual IoStatus clientOutputState() = 0;

  // One attempt to open the endpoint, never waiting. A connection it opens
  // is this object's until closeEditor; there is at most one.
  virtual PipeOpenResult openEditor(const std::string& endpoint, std::string& error) = 0;
  // Non-blocking, on the open connection. A write that returns WouldBlock
  // may keep using the bytes it was given: the caller offers the same bytes
  // again until they are reported Done.
  virtual IoResult readEditor(char* data, std::size_t size) = 0;
  virtual IoResult writeEditor(const char* data, std::size_t size) = 0;
  // Cancels what is in flight and releases the connection, if any.
  virtual void closeEditor() = 0;

  // Starts the editor without waiting for it, and watches it from then on
  // (IoInterest::editorExit). False, with the reason, when it cannot be
  // started.
  virtual bool startEditor(std::string& error) = 0;
  // Whether the editor startEditor started last still runs.
  virtual bool launchedEditorRunning() = 0;

  // Hands memory the allocator keeps free back to the system, so that a
  // session that had a large message returns to its usual size when idle.
  virtual void releaseFreeMemory() = 0;

  // Waits until something of interest may be ready or the time-out passed
  // (none: no limit).
  virtual IoInterest wait(const IoInterest& interest, std::optional<std::chrono::milliseconds> timeout) = 0;
  virtual Clock::time_point now() = 0;
};

// The process's standard streams and the editor's endpoint; with
// `editor`, that connection is already the open one.
std::unique_ptr<LoopIo> makeSystemLoopIo(PipeConnectionPtr editor = nullptr);

// Gives standard input and output back in the mode the host handed them
// over, just before the process ends. The mode belongs to the pipe, not to
// us: a pipe left non-blocking (PIPE_NOWAIT on Windows) would make the next
// program on it, say the rest of a wrapper script, fail or drop its writes.
void restoreChannels();

}  // namespace vemo
