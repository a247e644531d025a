// The lexical rules of JSON that the readers here apply themselves, beside
// the parser: which bytes are blanks, the number grammar, and which bytes end
// the plain run of a string. The message scan, the head reader and the
// JSON layer's own passes all take them from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vemo {

constexpr bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool isJsonDigit(char c) { return c >= '0' && c <= '9'; }
// A byte that can be part of a number's text.
constexpr bool isJsonNumberByte(char c) {
  return isJsonDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Length of the JSON number at the start of [p, end), 0 when there is none.
inline size_t jsonNumberLength(const char* p, const char* end) {
  const char* q = p;
  auto digits = [&] {
    const char* first = q;
    while (q != end && isJsonDigit(*q)) ++q;
    return q != first;
  };
  if (q != end && *q == '-') ++q;
  if (q == end || !isJsonDigit(*q)) return 0;
  if (*q == '0') {
    ++q;
  } else {
    digits();
  }
  if (q != end && *q == '.' && (++q, !digits())) return 0;
  if (q != end && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q != end && (*q == '+' || *q == '-')) ++q;
    if (!digits()) return 0;
  }
  return static_cast<size_t>(q - p);
}

inline constexpr uint64_t kJsonByteOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kJsonByteHighs = 0x8080808080808080ULL;

// Eight bytes of a string read as one word (in memory order): the 0x80 bit
// is set in every byte that ends a string's plain run (below 0x20, a
// quotation mark, a backslash), and possibly in bytes after the first such
// one (a borrow), never before it. Zero exactly when none of the eight is
// special.
constexpr uint64_t jsonSpecialBytes(uint64_t word) {
  const uint64_t quote = word ^ (kJsonByteOnes * '"');
  const uint64_t backslash = word ^ (kJsonByteOnes * '\\');
  return (((word - kJsonByteOnes * 0x20) & ~word) | ((quote - kJsonByteOnes) & ~quote) |
          ((backslash - kJsonByteOnes) & ~backslash)) &
         kJsonByteHighs;
}

}  // namespace vemo
