// A minimal PNG writer for the reference editor's canvas: 8-bit RGBA, no
// filtering, and "stored" (uncompressed) deflate blocks, so the whole encoder
// fits on a page and needs no compression library. Icons are small; size on
// the wire matters less than being obviously correct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vemo {

// CRC-32 as PNG chunks use it (ISO-HDLC: reflected 0xEDB88320, init and
// final xor 0xFFFFFFFF). `crc` continues an earlier result.
uint32_t crc32(std::string_view bytes, uint32_t crc = 0);

// Adler-32 as the zlib stream trailer uses it. `adler` continues an earlier result.
uint32_t adler32(std::string_view bytes, uint32_t adler = 1);

// A complete PNG file for width x height pixels given as rows of RGBA bytes,
// top row first (rgba.size() must be width * height * 4).
std::string encodePng(uint32_t width, uint32_t height, std::string_view rgba);

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encode(std::string_view bytes);

}  // namespace vemo
