// The UTF-8 cleaning every text passes through before it is put into a JSON
// string or shown to the user. A leaf below everything that reports or
// serialises text, so diagnostics and paths can use it as well as JSON.
#include "platform/utf8.h"

namespace vemo {

std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b0 = p[i];
    size_t len = 1;
    if (b0 >= 0xC0 && b0 <= 0xDF)
      len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
      len = 3;
    else if (b0 >= 0xF0 && b0 <= 0xF7)
      len = 4;
    const size_t avail = n - i < len ? n - i : len;
    bool ok = avail == len;
    if (ok) {
      auto cont = [&](size_t k) { return p[i + k] >= 0x80 && p[i + k] <= 0xBF; };
      switch (len) {
        case 1:
          ok = b0 < 0x80;
          break;
        case 2:
          ok = b0 >= 0xC2 && cont(1);
          break;
        case 3:
          ok = cont(1) && cont(2) && !(b0 == 0xE0 && p[i + 1] < 0xA0) && !(b0 == 0xED && p[i + 1] > 0x9F);
          break;
        default:
          ok = b0 <= 0xF4 && cont(1) && cont(2) && cont(3) && !(b0 == 0xF0 && p[i + 1] < 0x90) &&
               !(b0 == 0xF4 && p[i + 1] > 0x8F);
          break;
      }
    }
    if (ok) out.append(text.data() + i, len);
    i += avail;
  }
  return out;
}

}  // namespace vemo
