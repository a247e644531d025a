// The UTF-8 cleaning every text passes through before it is put into a JSON
// string or shown to the user. A leaf below everything that reports or
// serialises text, so diagnostics and paths can use it as well as JSON.
#include "platform/utf8.h"

namespace vemo {

size_t utf8SequenceLength(const unsigned char* p, size_t available) {
  const unsigned char lead = p[0];
  size_t size = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (available < size || p[1] < low || p[1] > high) return 0;
  for (size_t k = 2; k < size; ++k) {
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  }
  return size;
}

std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    if (const size_t size = utf8SequenceLength(p + i, n - i); size != 0) {
      out.append(text.data() + i, size);
      i += size;
      continue;
    }
    // A bad piece goes whole: as many bytes as its lead byte claims.
    const size_t claimed = lead >= 0xF0 && lead <= 0xF7   ? 4
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xC0 && lead <= 0xDF ? 2
                                                          : 1;
    i += claimed < n - i ? claimed : n - i;
  }
  return out;
}

}  // namespace vemo
