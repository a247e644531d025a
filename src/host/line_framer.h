// Cuts a byte stream into newline-terminated lines with a size limit. Used on
// the main thread for standard input and for the editor pipe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// 64 MiB: the largest line accepted on either side, without its newline.
inline constexpr uint64_t maxMessageBytes = 67108864;

struct FramedLine {
  std::string text;  // without the newline and one trailing carriage return; empty when tooLong
  bool tooLong = false;
};

class LineFramer {
 public:
  explicit LineFramer(uint64_t limit) : limit_(limit) {}

  // The lines completed by these bytes, in order. Never fails. An over-long
  // line yields one tooLong item, at its newline, however many feeds it spans.
  std::vector<FramedLine> feed(std::string_view bytes);

  // Bytes held for the unfinished line; stays 0 while an over-long line is skipped.
  size_t pendingBytes() const { return pendingBytes_; }
  // Storage held for the unfinished line and for reuse: bounded by a small
  // multiple of pendingBytes() however the line was cut into reads.
  size_t heldBytes() const;

 private:
  void keepPiece(std::string_view piece);
  std::string takeLine(std::string_view last);
  void releasePieces();

  uint64_t limit_;
  // The unfinished line, as copies of the pieces that arrived so far. Joined
  // once, at its newline, into a string of the exact size: growing one string
  // piece by piece reallocates through every size on the way, which costs far
  // more than the one extra copy. A few piece buffers are kept for the next
  // long line so that it does not fault in fresh pages.
  std::vector<std::string> pieces_;
  size_t piecesUsed_ = 0;
  size_t pendingBytes_ = 0;
  bool discarding_ = false;
};

}  // namespace vemo
