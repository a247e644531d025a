// Line framing for both peers: newline-terminated lines, one trailing
// carriage return tolerated, a hard size limit that bounds memory per peer.
#include "host/line_framer.h"

#include <cstring>

namespace vemo {

namespace {
// Piece buffers kept between lines: 16 reads of 64 KiB, 1 MiB per framer.
constexpr size_t keptPieces = 16;
constexpr size_t keptPieceCapacity = 65536;
}  // namespace

void LineFramer::keepPiece(std::string_view piece) {
  pendingBytes_ += piece.size();
  // Small reads join the last piece while it has room, so a peer that
  // trickles a line in tiny reads cannot make the pieces' bookkeeping cost
  // many times the line itself: every piece but the last is then at least
  // half full.
  if (piecesUsed_ > 0) {
    std::string& last = pieces_[piecesUsed_ - 1];
    if (last.size() + piece.size() <= keptPieceCapacity) {
      last.append(piece);
      return;
    }
  }
  if (piecesUsed_ == pieces_.size()) pieces_.emplace_back();
  std::string& fresh = pieces_[piecesUsed_++];
  if (fresh.capacity() < keptPieceCapacity) fresh.reserve(keptPieceCapacity);
  fresh.assign(piece);
}

std::string LineFramer::takeLine(std::string_view last) {
  std::string line;
  if (piecesUsed_ == 0) {
    line.assign(last);
    return line;
  }
  line.reserve(pendingBytes_ + last.size());
  for (size_t i = 0; i < piecesUsed_; ++i) line += pieces_[i];
  line += last;
  piecesUsed_ = 0;
  pendingBytes_ = 0;
  if (pieces_.size() > keptPieces) pieces_.resize(keptPieces);
  for (std::string& piece : pieces_) {
    if (piece.capacity() > keptPieceCapacity) std::string().swap(piece);
  }
  return line;
}

size_t LineFramer::heldBytes() const {
  size_t held = 0;
  for (const std::string& piece : pieces_) held += piece.capacity();
  return held;
}

void LineFramer::releasePieces() {
  std::vector<std::string>().swap(pieces_);
  piecesUsed_ = 0;
  pendingBytes_ = 0;
}

std::vector<FramedLine> LineFramer::feed(std::string_view bytes) {
  std::vector<FramedLine> lines;
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const void* found = std::memchr(p, '\n', left);
    const size_t chunk = found ? static_cast<size_t>(static_cast<const char*>(found) - p) : left;
    if (!discarding_ && static_cast<uint64_t>(pendingBytes_) + chunk > limit_) {
      // Drop the storage too, not only the contents: an over-long line
      // must not keep its megabytes alive while the rest is skipped.
      releasePieces();
      discarding_ = true;
    }
    if (!found) {
      if (!discarding_ && chunk > 0) keepPiece(std::string_view(p, chunk));
      break;
    }
    const std::string_view last(p, chunk);
    p += chunk + 1;
    left -= chunk + 1;
    if (discarding_) {
      lines.push_back(FramedLine{std::string(), true});
      discarding_ = false;
    } else if (pendingBytes_ + last.size() > 0) {
      std::string line = takeLine(last);
      if (line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.push_back(FramedLine{std::move(line), false});
    }
  }
  return lines;
}

}  // namespace vemo
