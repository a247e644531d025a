// The per-peer output queue of the host.
#include "host/output_queue.h"

#include <algorithm>
#include <utility>

namespace vemo {

namespace {
// Messages below this size are copied into a shared buffer; larger ones are
// moved in. Gathering keeps pipelined replies to one write each round.
constexpr std::size_t gatherBelow = 65536;
// Storage from this size on is worth handing back for reuse.
constexpr std::size_t reuseFrom = 1048576;
}  // namespace

void OutputQueue::push(std::string_view message) {
  // The front buffer may be in a write's hands; only a later one grows.
  if (message.size() < gatherBelow && buffers_.size() > 1 && buffers_.back().size() < writePieceBytes) {
    std::string& back = buffers_.back();
    back.append(message);
    back.push_back('\n');
  } else {
    // A buffer behind the front one is where later small messages gather.
    std::string line;
    line.reserve(buffers_.empty() ? message.size() + 1 : std::max(message.size() + 1, gatherBelow));
    line.append(message);
    line.push_back('\n');
    buffers_.push_back(std::move(line));
  }
  bytes_ += message.size() + 1;
}

void OutputQueue::push(std::string message) {
  if (message.size() < gatherBelow && !buffers_.empty()) {
    push(std::string_view(message));
    return;
  }
  bytes_ += message.size() + 1;
  message.push_back('\n');  // lines from the framer have room for it, so no copy
  buffers_.push_back(std::move(message));
}

IoStatus OutputQueue::flush(const Writer& write) {
  while (!buffers_.empty()) {
    const std::string& front = buffers_.front();
    const std::size_t piece = std::min(front.size() - written_, writePieceBytes);
    const IoResult result = write(front.data() + written_, piece);
    if (result.status != IoStatus::Done) return result.status;
    written_ += result.bytes;
    bytes_ -= result.bytes;
    if (written_ == front.size()) {
      if (front.capacity() >= reuseFrom) spent_ = std::move(buffers_.front());
      buffers_.pop_front();
      written_ = 0;
    }
  }
  return IoStatus::Done;
}

void OutputQueue::clear() {
  buffers_.clear();
  written_ = 0;
  bytes_ = 0;
}

}  // namespace vemo
