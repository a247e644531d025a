// Line framing for both peers: newline-terminated lines, one trailing
// carriage return tolerated, a hard size limit that bounds memory per peer.
#include "wire/line_framer.h"

#include <algorithm>
#include <cstring>

namespace vemo {

namespace {

// Frees a string's storage. Assigning an empty string would not: libstdc++
// copies a short string into the storage the target already has.
void release(std::string& text) { std::string().swap(text); }

// The largest storage a line may leave for the next line to reuse: beyond
// it, the next line gets storage of its own size.
constexpr size_t reusedLineBytes = 65536;

}  // namespace

void LineFramer::keepPiece(std::string_view piece) {
  // One byte to spare: the line leaves with a newline appended, and that
  // must not copy it again. Growing past the capacity at least doubles it,
  // so a line of many reads is re-copied about once in all, whatever the
  // size of its reads.
  const size_t needed = pending_.size() + piece.size() + 1;
  if (pending_.capacity() < needed) {
    if (spare_.capacity() >= needed) {
      spare_.assign(pending_);
      pending_.swap(spare_);
      release(spare_);
    } else {
      pending_.reserve(std::max(needed, 2 * pending_.capacity()));
    }
  }
  pending_.append(piece);
}

void LineFramer::offerSpare(std::string storage) {
  if (storage.capacity() > spare_.capacity()) spare_ = std::move(storage);
}

void LineFramer::takeLine(std::string_view last, std::string& line) {
  release(spare_);
  if (pending_.empty()) {
    // A line whole in one read goes into the storage the line before it
    // left, when that one stayed with its reader (answered, not passed on)
    // and is not far larger: one allocation fewer for each local answer.
    // One byte to spare, as in keepPiece.
    if (line.capacity() < last.size() + 1 || line.capacity() > reusedLineBytes) {
      release(line);
      line.reserve(last.size() + 1);
    }
    line.assign(last);
    return;
  }
  keepPiece(last);
  // The line leaves in the buffer it was gathered in.
  line = std::move(pending_);
  release(pending_);
}

void LineFramer::releaseSpare() { release(spare_); }

size_t LineFramer::heldBytes() const { return pending_.capacity(); }

void LineFramer::startDiscarding(std::string_view chunk) {
  head_.reset();
  head_.feed(pending_);
  head_.feed(chunk);
  // Drop the storage too, not only the contents: an over-long line must not
  // keep its megabytes alive while the rest is skipped.
  release(pending_);
  discarding_ = true;
}

bool LineFramer::next(std::string_view& bytes, FramedLine& line) {
  while (!bytes.empty()) {
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    const size_t chunk = found ? static_cast<size_t>(static_cast<const char*>(found) - bytes.data()) : bytes.size();
    const std::string_view piece = bytes.substr(0, chunk);
    if (discarding_) {
      head_.feed(piece);
    } else if (static_cast<uint64_t>(pending_.size()) + chunk > limit_) {
      startDiscarding(piece);
    }
    if (!found) {
      if (!discarding_ && chunk > 0) keepPiece(piece);
      bytes = {};
      return false;
    }
    bytes.remove_prefix(chunk + 1);
    if (discarding_) {
      line.text.clear();
      line.tooLong = true;
      line.head = head_.head();
      head_.reset();
      discarding_ = false;
      return true;
    }
    if (!pending_.empty() || !piece.empty()) {
      takeLine(piece, line.text);
      if (line.text.back() == '\r') line.text.pop_back();
      line.tooLong = false;
      line.head = {};
      if (!line.text.empty()) return true;
    }
  }
  return false;
}

std::vector<FramedLine> LineFramer::feed(std::string_view bytes) {
  std::vector<FramedLine> lines;
  FramedLine line;
  while (next(bytes, line)) lines.push_back(std::move(line));
  return lines;
}

}  // namespace vemo
