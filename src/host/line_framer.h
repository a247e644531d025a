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
  size_t pendingBytes() const { return pending_.size(); }

 private:
  uint64_t limit_;
  std::string pending_;
  bool discarding_ = false;
};

}  // namespace vemo
