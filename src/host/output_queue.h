// Bytes waiting toward one peer: whole lines, each with its newline, written
// out as the peer accepts them. The host stops reading from whichever side
// feeds a peer while its queue holds outputHighWater bytes or more, so memory
// toward each peer stays under that bound plus one message.
#pragma once

#include "host/channels.h"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace vemo {

inline constexpr std::size_t outputHighWater = 4 * std::size_t{1048576};

class OutputQueue {
 public:
  // Takes the message and adds its newline. Small messages are gathered into
  // one buffer so that a burst of them leaves in one write; a large one is
  // kept as it came, without a copy.
  void push(std::string message);
  void push(std::string_view message);

  std::size_t size() const { return bytes_; }
  bool empty() const { return bytes_ == 0; }
  bool full() const { return bytes_ >= outputHighWater; }

  // Offers the front bytes to `write` in pieces of at most writePieceBytes
  // until it would block or the queue is empty. Ended as soon as a write
  // fails. The front buffer is never changed while it is being written, so a
  // write in flight may keep its pointer.
  using Writer = std::function<IoResult(const char* data, std::size_t size)>;
  IoStatus flush(const Writer& write);

  void clear();

  // The storage of the last large message written out, empty or not: the
  // framer that fills the next large message can reuse it.
  std::string takeSpent() { return std::exchange(spent_, std::string()); }

 private:
  std::deque<std::string> buffers_;
  std::size_t written_ = 0;  // of the front buffer
  std::size_t bytes_ = 0;
  std::string spent_;
};

}  // namespace vemo
