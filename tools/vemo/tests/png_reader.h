// A PNG reader for tests, written from the format's definition: it checks
// chunk CRCs, the zlib header, stored blocks, the Adler-32 trailer and the
// row filters of what the editor's encoder produces, and returns the pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "png.h"

namespace vemo::editor::pngcheck {

inline uint32_t be32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 | static_cast<unsigned char>(s[at + 3]);
}

// The bit-by-bit CRC as the PNG format defines it, with no table to share a
// mistake with the encoder's.
inline uint32_t slowCrc(std::string_view bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

struct DecodedPng {
  uint32_t width = 0, height = 0;
  std::string rgba;
  int idatBlocks = 0;
};

inline DecodedPng decode(const std::string& png) {
  DecodedPng out;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::string idat;
  std::string types;
  for (size_t pos = 8; pos < png.size();) {
    const uint32_t length = be32(png, pos);
    const std::string type = png.substr(pos + 4, 4);
    const std::string data = png.substr(pos + 8, length);
    EXPECT_EQ(be32(png, pos + 8 + length), slowCrc(type + data)) << type;
    types += type + " ";
    if (type == "IHDR") {
      out.width = be32(data, 0);
      out.height = be32(data, 4);
      EXPECT_EQ(data.substr(8), std::string("\x08\x06\x00\x00\x00", 5));
    }
    if (type == "IDAT") idat += data;
    pos += 12 + length;
  }
  EXPECT_EQ(types, "IHDR IDAT IEND ");
  EXPECT_EQ((static_cast<unsigned char>(idat[0]) * 256 + static_cast<unsigned char>(idat[1])) % 31, 0);
  std::string raw;
  size_t pos = 2;
  for (bool last = false; !last;) {
    last = (idat[pos] & 1) != 0;
    EXPECT_EQ(idat[pos] & 6, 0) << "stored block expected";
    const size_t len = static_cast<unsigned char>(idat[pos + 1]) | static_cast<unsigned char>(idat[pos + 2]) << 8;
    const size_t nlen = static_cast<unsigned char>(idat[pos + 3]) | static_cast<unsigned char>(idat[pos + 4]) << 8;
    EXPECT_EQ(len ^ 0xFFFF, nlen);
    raw += idat.substr(pos + 5, len);
    pos += 5 + len;
    ++out.idatBlocks;
  }
  EXPECT_EQ(be32(idat, pos), adler32(raw));
  EXPECT_EQ(pos + 4, idat.size());
  const size_t row = size_t{out.width} * 4;
  EXPECT_EQ(raw.size(), (row + 1) * out.height);
  for (uint32_t y = 0; y < out.height; ++y) {
    EXPECT_EQ(raw[y * (row + 1)], '\0') << "filter of row " << y;
    out.rgba += raw.substr(y * (row + 1) + 1, row);
  }
  return out;
}

// Standard base64 back to bytes; ADD_FAILURE on a character outside the alphabet.
inline std::string base64Decode(std::string_view text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t v = alphabet.find(c);
    if (v == std::string_view::npos) {
      ADD_FAILURE() << "not base64: " << c;
      return out;
    }
    bits = bits << 6 | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace vemo::editor::pngcheck
