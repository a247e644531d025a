// Line framing for both peers: newline-terminated lines, one trailing
// carriage return tolerated, a hard size limit that bounds memory per peer.
#include "host/line_framer.h"

#include <cstring>

namespace vemo {

std::vector<FramedLine> LineFramer::feed(std::string_view bytes) {
  std::vector<FramedLine> lines;
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const void* found = std::memchr(p, '\n', left);
    const size_t chunk = found ? static_cast<size_t>(static_cast<const char*>(found) - p) : left;
    if (!discarding_) {
      if (static_cast<uint64_t>(pending_.size()) + chunk > limit_) {
        // Drop the storage too, not only the contents: an over-long line
        // must not keep its megabytes alive until the next long line.
        std::string().swap(pending_);
        discarding_ = true;
      } else {
        pending_.append(p, chunk);
      }
    }
    if (!found) break;
    p += chunk + 1;
    left -= chunk + 1;
    if (discarding_) {
      lines.push_back(FramedLine{std::string(), true});
      discarding_ = false;
    } else if (!pending_.empty()) {
      if (pending_.back() == '\r') pending_.pop_back();
      if (!pending_.empty()) lines.push_back(FramedLine{std::move(pending_), false});
      pending_.clear();  // a moved-from string is valid but unspecified
    }
  }
  return lines;
}

}  // namespace vemo
