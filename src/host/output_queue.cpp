// The per-peer output queue of the host.
#include "host/output_queue.h"

#include <algorithm>
#include <utility>

namespace vemo {

namespace {
// Messages below this size are copied into a gather buffer; larger ones are
// moved in, and a copy of them would cost more than the write slice they
// take.
constexpr std::size_t gatherBelow = 8192;
// The size of every gather buffer. Its storage is taken once and reused, so
// a burst of small replies never grows anything. At glibc's mmap threshold
// (held at 128 KiB on POSIX), each buffer is a mapping of its own: the
// ones a burst needed beyond those kept go back to the system as they are
// freed, instead of staying in the heap between other blocks.
constexpr std::size_t gatherBufferBytes = 128 * std::size_t{1024};
// Gather buffers kept for reuse once written: a queue that stays full
// retires one as it starts the next, and a burst of tiny replies turns
// over a few more between two writes.
constexpr std::size_t keptGatherBuffers = 2;
// Storage from this size on is worth handing back for reuse.
constexpr std::size_t reuseFrom = 1048576;
}  // namespace

void OutputQueue::push(std::string_view message) {
  const std::size_t line = message.size() + 1;
  bytes_ += line;
  burst_ = burst_ || bytes_ >= outputBurstBytes;
  if (message.size() >= gatherBelow) {
    std::string whole;
    whole.reserve(line);
    whole.append(message);
    whole.push_back('\n');
    pieces_.push_back({std::move(whole)});
    return;
  }
  if (pieces_.empty() || !pieces_.back().gathers || pieces_.back().offered ||
      pieces_.back().bytes.size() + line > gatherBufferBytes) {
    std::string buffer;
    if (freeBuffers_.empty()) {
      buffer.reserve(gatherBufferBytes);
    } else {
      buffer = std::move(freeBuffers_.back());
      freeBuffers_.pop_back();
    }
    pieces_.push_back({std::move(buffer), true});
  }
  std::string& buffer = pieces_.back().bytes;
  buffer.append(message);
  buffer.push_back('\n');
}

void OutputQueue::push(std::string message) {
  if (message.size() < gatherBelow) {
    push(std::string_view(message));
    return;
  }
  bytes_ += message.size() + 1;
  burst_ = burst_ || bytes_ >= outputBurstBytes;
  message.push_back('\n');  // lines from the framer have room for it, so no copy
  pieces_.push_back({std::move(message)});
}

IoStatus OutputQueue::flush(const Writer& write, std::size_t maxSlices) {
  IoSlice slices[gatherSlices];
  maxSlices = std::clamp<std::size_t>(maxSlices, 1, gatherSlices);
  while (!pieces_.empty()) {
    std::size_t count = 0;
    std::size_t total = 0;
    for (auto piece = pieces_.begin(); piece != pieces_.end() && count < maxSlices && total < writePieceBytes;
         ++piece) {
      const std::size_t from = count == 0 ? written_ : 0;
      const std::size_t size = std::min(piece->bytes.size() - from, writePieceBytes - total);
      slices[count++] = IoSlice{piece->bytes.data() + from, size};
      piece->offered = true;
      total += size;
    }
    const IoResult result = write(slices, count);
    if (result.status != IoStatus::Done) return result.status;
    consume(result.bytes);
  }
  return IoStatus::Done;
}

void OutputQueue::consume(std::size_t bytes) {
  bytes_ -= bytes;
  while (bytes > 0) {
    const std::size_t left = pieces_.front().bytes.size() - written_;
    if (bytes < left) {
      written_ += bytes;
      return;
    }
    bytes -= left;
    retireFront();
  }
}

void OutputQueue::retireFront() {
  Piece& front = pieces_.front();
  if (front.gathers) {
    if (freeBuffers_.size() < keptGatherBuffers) {
      front.bytes.clear();
      freeBuffers_.push_back(std::move(front.bytes));
    }
  } else if (front.bytes.capacity() >= reuseFrom) {
    spent_ = std::move(front.bytes);
  }
  pieces_.pop_front();
  written_ = 0;
}

void OutputQueue::clear() {
  // Nothing here is written: no large storage is handed on for reuse.
  for (Piece& piece : pieces_) {
    if (piece.gathers && freeBuffers_.size() < keptGatherBuffers) {
      piece.bytes.clear();
      freeBuffers_.push_back(std::move(piece.bytes));
    }
  }
  pieces_.clear();
  written_ = 0;
  bytes_ = 0;
}

}  // namespace vemo
