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
  // One byte to spare: the line leaves with a newline appended, and that
  // must not copy it again.
  std::string line;
  line.reserve(pendingBytes_ + last.size() + 1);
  if (piecesUsed_ == 0) {
    line.assign(last);
    return line;
  }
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

void LineFramer::startDiscarding(std::string_view chunk) {
  head_.clear();
  for (size_t i = 0; i < piecesUsed_ && head_.size() < keptHeadBytes; ++i) {
    head_.append(pieces_[i], 0, keptHeadBytes - head_.size());
  }
  head_.append(chunk.substr(0, keptHeadBytes - head_.size()));
  // Drop the storage too, not only the contents: an over-long line must not
  // keep its megabytes alive while the rest is skipped.
  releasePieces();
  discarding_ = true;
}

bool LineFramer::next(std::string_view& bytes, FramedLine& line) {
  while (!bytes.empty()) {
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    const size_t chunk = found ? static_cast<size_t>(static_cast<const char*>(found) - bytes.data()) : bytes.size();
    const std::string_view piece = bytes.substr(0, chunk);
    if (!discarding_ && static_cast<uint64_t>(pendingBytes_) + chunk > limit_) startDiscarding(piece);
    if (!found) {
      if (!discarding_ && chunk > 0) keepPiece(piece);
      bytes = {};
      return false;
    }
    bytes.remove_prefix(chunk + 1);
    if (discarding_) {
      line.text.clear();
      line.tooLong = true;
      line.head = std::move(head_);
      head_.clear();
      discarding_ = false;
      return true;
    }
    if (pendingBytes_ + piece.size() > 0) {
      line.text = takeLine(piece);
      if (line.text.back() == '\r') line.text.pop_back();
      line.tooLong = false;
      line.head.clear();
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
