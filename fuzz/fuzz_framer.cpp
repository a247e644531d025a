// Frames arbitrary bytes in arbitrary chunkings with a small limit and checks
// what framing promises: no line holds a newline or passes the limit, and the
// same bytes give the same lines however they are cut, and whether or not
// storage left over from earlier lines (full of other bytes) is reused; an
// over-long line's head is what the top-level reader makes of the whole line.
#include "wire/line_framer.h"
#include "wire/message_head.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {
constexpr uint64_t kLimit = 16;

std::vector<vemo::FramedLine> frame(std::string_view bytes, size_t piece, bool offerSpares = false) {
  vemo::LineFramer framer(kLimit);
  std::vector<vemo::FramedLine> out;
  for (size_t i = 0; i < bytes.size(); i += piece) {
    if (offerSpares) framer.offerSpare(std::string(i % (2 * kLimit), '\xAA'));
    for (auto& line : framer.feed(bytes.substr(i, piece))) out.push_back(std::move(line));
  }
  return out;
}
// The lines of the bytes as the framer should deliver them, each whole
// (one trailing carriage return kept: the reader takes it for a blank).
std::vector<std::string_view> rawLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  for (size_t end; (end = bytes.find('\n')) != std::string_view::npos; bytes.remove_prefix(end + 1)) {
    const std::string_view line = bytes.substr(0, end);
    if (!line.empty() && line != "\r") lines.push_back(line);
  }
  return lines;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 7;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto whole = frame(bytes, bytes.size() + 1);
  const auto cut = frame(bytes, piece);
  const auto reused = frame(bytes, piece, true);
  if (whole.size() != cut.size() || whole.size() != reused.size()) std::abort();
  for (size_t i = 0; i < whole.size(); ++i) {
    if (reused[i].text != cut[i].text || reused[i].tooLong != cut[i].tooLong) std::abort();
    const auto& line = whole[i];
    if (line.text != cut[i].text || line.tooLong != cut[i].tooLong) std::abort();
    if (line.text.find('\n') != std::string::npos || line.text.size() > kLimit) std::abort();
    if (line.tooLong && !line.text.empty()) std::abort();
  }
  const std::vector<std::string_view> raw = rawLines(bytes);
  if (raw.size() != whole.size()) std::abort();
  for (size_t i = 0; i < whole.size(); ++i) {
    const vemo::MessageHead expected = whole[i].tooLong ? vemo::readMessageHead(raw[i]) : vemo::MessageHead{};
    for (const auto* lines : {&whole, &cut, &reused}) {
      const vemo::MessageHead& head = (*lines)[i].head;
      if (head.id != expected.id || head.hasMethod != expected.hasMethod) std::abort();
    }
  }
  return 0;
}
