// Text conversion, the parts shared by both platforms: the failure report and
// the reading of UTF-16LE bytes as a wide string.
#include "platform/text.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>

#include "platform/diagnostics.h"
#include "platform/platform_internal.h"
#include "platform/text_testing.h"

namespace vemo {

namespace {

// Atomic because the test switch may be flipped on one thread while convertText reads it on
// another. While it is set, every non-empty conversion reports kLibraryFailure without calling the
// library.
std::atomic<bool> g_failForTesting{false};

// The failure code the library gives when it refuses a conversion.
constexpr int kLibraryFailure = -1;

// Formats bytes as uppercase hex pairs separated by single spaces, so "A\n" becomes "41 0A". The
// early return on empty input keeps the reserve size, two digits per byte plus one space between
// bytes, from wrapping below zero.
std::string hexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  if (bytes.empty()) return out;
  out.reserve(bytes.size() * 3 - 1);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(' ');
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

}  // namespace

void setConversionFailureForTesting(bool fail) { g_failForTesting = fail; }

std::string convertText(std::string_view source, const char* fromEncoding, const char* toEncoding) {
  std::string result;
  // Empty input returns before the library is called, so even the test switch cannot make it fail.
  if (source.empty()) return result;
  const int code = g_failForTesting ? kLibraryFailure : detail::convertBytes(source, fromEncoding, toEncoding, result);
  if (code < 0) {
    std::string text = fmt::format("iconv_string failed with code {} when converting from {} to {}: src={}", code,
                                   fromEncoding, toEncoding, hexBytes(source));
    // The text goes to the debugger output before the throw, so the failure is recorded even when
    // a caller catches IConvError.
    debugOutput(text);
    throw IConvError(text);
  }
  return result;
}

std::u16string utf8ToWide(std::string_view text) {
  const std::string bytes = convertText(text, "UTF-8", "UTF-16LE");
  // Each pair of bytes is one UTF-16 unit, low byte first: bytes 0x41 0x00 become u'A'.
  std::u16string wide(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i) {
    const auto low = static_cast<unsigned char>(bytes[2 * i]);
    const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
    wide[i] = static_cast<char16_t>(low | (high << 8));
  }
  return wide;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    const bool high = code >= 0xD800 && code <= 0xDBFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // A high surrogate followed by a low one is joined into one code point: D83D DE00 gives
      // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate stays below 0x10000 and takes
      // the three-byte branch.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00u);
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

}  // namespace vemo
