// UTF-8 cleaning of texts, below every layer that writes text out.
#pragma once

#include <string>
#include <string_view>

namespace vemo {

// Keeps the well-formed UTF-8 sequences of the text, in order. The input is
// cut into pieces whose length the lead byte claims; a bad piece is dropped
// whole, taking the bytes it claims with it.
std::string sanitizeUtf8(std::string_view text);

}  // namespace vemo
