// Bytes waiting toward one peer: whole lines, each with its newline, written
// out as the peer accepts them. The host stops reading from whichever side
// feeds a peer while its queue holds its high-water mark or more, so memory
// toward each peer stays under that bound plus one message.
#pragma once

#include "host/channels.h"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemo {

// Toward the editor: enough that a call of a few MiB waiting for a stalled
// editor does not hold back the assistant's next requests.
inline constexpr std::size_t outputHighWater = 4 * std::size_t{1048576};
// Toward the assistant: a pipe takes 64 KiB at a time, and a mebibyte ahead
// of it (some twenty listings) keeps it full; more would only be memory
// that is cold by the time it is written.
inline constexpr std::size_t clientOutputHighWater = std::size_t{1048576};
// A queue that held this much leaves enough freed in the heap to be worth
// handing back once the session is idle.
inline constexpr std::size_t outputBurstBytes = 256 * std::size_t{1024};

class OutputQueue {
 public:
  explicit OutputQueue(std::size_t highWater = outputHighWater) : highWater_(highWater) {}

  // Takes the message and adds its newline. Small messages are copied into
  // buffers of a fixed size, reused once written, so that a burst of them
  // leaves in few writes; a larger one is kept as it came, without a copy.
  // Nothing is ever regrown.
  void push(std::string message);
  void push(std::string_view message);

  // Bytes waiting, which is what the high-water mark bounds.
  std::size_t size() const { return bytes_; }
  bool empty() const { return bytes_ == 0; }
  bool full() const { return bytes_ >= highWater_; }

  // Offers the front bytes to `write` as up to `maxSlices` slices of at most
  // writePieceBytes in all, until it would block or the queue is empty.
  // Ended as soon as a write fails. A buffer once offered is never changed
  // again until it is written, so a write in flight may keep its pointers.
  using Writer = std::function<IoResult(const IoSlice* slices, std::size_t count)>;
  IoStatus flush(const Writer& write, std::size_t maxSlices = gatherSlices);

  void clear();

  // Whether this queue held outputBurstBytes or more since the last call.
  bool takeBurst() { return std::exchange(burst_, false); }

  // The storage of the last large message written out, empty or not: the
  // framer that fills the next large message can reuse it.
  std::string takeSpent() { return std::exchange(spent_, std::string()); }

  // The most slices one write is offered.
  static constexpr std::size_t gatherSlices = 64;

 private:
  struct Piece {
    std::string bytes;
    bool gathers = false;  // one of the fixed-size buffers small messages are copied into
    bool offered = false;  // handed to a write: may be in flight, so it takes nothing more
  };

  // Drops `bytes` written from the front, recycling what they emptied.
  void consume(std::size_t bytes);
  void retireFront();

  std::size_t highWater_;
  std::deque<Piece> pieces_;
  std::vector<std::string> freeBuffers_;  // gather buffers written out, kept for the next ones
  std::size_t written_ = 0;               // of the front piece
  std::size_t bytes_ = 0;
  bool burst_ = false;
  std::string spent_;
};

}  // namespace vemo
