// The one limit of the wire format: every message, from either peer, is one
// line of at most this many bytes. Whatever else is bounded by what fits in
// a message (the manifest, the texts that name the limit) is made from it.
#pragma once

#include <cstdint>

namespace vemo {

// 64 MiB: the largest line accepted on either side, without its newline.
inline constexpr uint64_t maxMessageBytes = 67108864;

}  // namespace vemo
