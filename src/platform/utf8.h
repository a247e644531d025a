// UTF-8 cleaning of texts, below every layer that writes text out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vemo {

// Keeps the well-formed UTF-8 sequences of the text, in order. The input is
// cut into pieces whose length the lead byte claims; a bad piece is dropped
// whole, taking the bytes it claims with it.
std::string sanitizeUtf8(std::string_view text);

// Length of the well-formed UTF-8 sequence at p (lead byte 0x80 or above),
// with `available` bytes readable there; 0 when it is ill-formed. The one
// rule of sanitizeUtf8, of the message parser's validation and of every
// scan that judges UTF-8 itself.
size_t utf8SequenceLength(const unsigned char* p, size_t available);

}  // namespace vemo
