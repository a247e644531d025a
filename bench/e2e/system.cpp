// The portable part of the benchmark's children: lines out of their output.

#include "system.h"

namespace vemo::bench {

std::string Child::readLine() {
  for (;;) {
    const std::size_t newline = buffer_.find('\n', scanned_);
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(taken_, newline - taken_);
      taken_ = scanned_ = newline + 1;
      return line;
    }
    // Lines are taken from the front by moving a mark, and the bytes taken
    // are dropped only before the next read: dropping them line by line
    // would move the rest of a 64 KiB read for every short reply, and the
    // benchmark would measure itself.
    buffer_.erase(0, taken_);
    taken_ = 0;
    scanned_ = buffer_.size();
    char chunk[65536];
    buffer_.append(chunk, readSome(chunk, sizeof chunk));
  }
}

}  // namespace vemo::bench
