// The portable part of the benchmark's children: lines out of their output.

#include "system.h"

namespace vemo::bench {

std::string Child::readLine() {
  for (;;) {
    const std::size_t newline = buffer_.find('\n', scanned_);
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      scanned_ = 0;
      return line;
    }
    scanned_ = buffer_.size();
    char chunk[65536];
    buffer_.append(chunk, readSome(chunk, sizeof chunk));
  }
}

}  // namespace vemo::bench
