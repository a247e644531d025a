// Cuts a byte stream into newline-terminated lines with a size limit. Used on
// the main thread for standard input and for the editor pipe.
#pragma once

#include "wire/message_head.h"
#include "wire/message_limit.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

struct FramedLine {
  std::string text;  // without the newline and one trailing carriage return; empty when tooLong
  bool tooLong = false;
  // tooLong only: the top level of the whole line, read as its bytes were
  // skipped, so that its sender can still be answered.
  MessageHead head;
};

class LineFramer {
 public:
  explicit LineFramer(uint64_t limit) : limit_(limit) {}

  // The lines completed by these bytes, in order. Never fails. An over-long
  // line yields one tooLong item, at its newline, however many feeds it spans.
  std::vector<FramedLine> feed(std::string_view bytes);

  // Frames `bytes` up to and including their first newline and removes what
  // it took from the view. True when that completed a line, which is then in
  // `line`; false when the view is used up first (or the line was empty).
  // Lets a caller stop between lines and keep the rest for later. The
  // storage `line.text` still holds (the caller did not move it away) may
  // take the next line.
  bool next(std::string_view& bytes, FramedLine& line);

  // Takes storage that is free again (a long line already sent on) for the
  // next line that outgrows its first read, so that the line does not grow
  // one buffer after another, each copied and each fresh memory to fault
  // in. One spare is kept, the larger; it lasts until the next line ends,
  // so a long message is kept no longer than the one that follows it.
  void offerSpare(std::string storage);
  // The spare's storage, and letting it go (when the session is idle).
  // (0 while it holds no storage of its own).
  size_t spareBytes() const { return spare_.capacity() > std::string().capacity() ? spare_.capacity() : 0; }
  void releaseSpare();

  // Bytes held for the unfinished line; stays 0 while an over-long line is skipped.
  size_t pendingBytes() const { return pending_.size(); }
  // Storage held for the unfinished line: bounded by a small multiple of
  // pendingBytes() however the line was cut into reads, unless a spare was
  // taken, which is at most as large as the line it held.
  size_t heldBytes() const;

 private:
  void keepPiece(std::string_view piece);
  void takeLine(std::string_view last, std::string& line);
  void startDiscarding(std::string_view chunk);

  uint64_t limit_;
  // The unfinished line, gathered in the one buffer it will leave in: no
  // pieces to join at its newline, so a long line is copied out of the
  // reads once and holds about its own size.
  std::string pending_;
  bool discarding_ = false;
  MessageHeadReader head_;  // of the line being discarded
  std::string spare_;
};

}  // namespace vemo
