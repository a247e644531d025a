// The PNG encoder, checked by decoding its output with an independent reader.
#include "png.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "png_reader.h"

namespace vemo::editor {
namespace {

using pngcheck::decode;
using pngcheck::DecodedPng;

// 0xCBF43926 is the standard CRC-32 check value for "123456789". Passing an earlier result as the
// second argument continues the running CRC, so splitting the input gives the same value.
TEST(Checksums, KnownVectors) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(""), 0u);
  EXPECT_EQ(crc32("456789", crc32("123")), 0xCBF43926u);  // continued
  EXPECT_EQ(adler32("Wikipedia"), 0x11E60398u);
  // Adler-32 starts with a=1 and b=0, so empty input gives (0 << 16) | 1 = 1.
  EXPECT_EQ(adler32(""), 1u);
}

TEST(Checksums, AdlerOverManyBlocksMatchesTheDefinition) {
  // Long runs of 0xFF are where a missed modulo first overflows.
  const std::string bytes(100000, '\xff');
  // The reference reduces a and b modulo 65521 after every byte, as the definition does; the
  // implementation must agree however it groups its reductions.
  uint32_t a = 1, b = 0;
  for (unsigned char c : bytes) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(adler32(bytes), (b << 16) | a);
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"},
                                                       {std::string("\xff\xfe\x00", 3), "//4A"}};
  // The last case checks that a zero byte is encoded and does not end the input; 0xFF 0xFE yields
  // the '/' characters.
  for (const auto& [in, out] : cases) EXPECT_EQ(base64Encode(in), out) << in;
}

TEST(Png, RoundTripsSmallAndMultiBlockImages) {
  // 1x1, an odd size, and one whose raw data needs several 65,535-byte blocks.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {3, 5}, {200, 100}}) {
    std::string rgba(size_t{w} * h * 4, '\0');
    // Byte values i*7+3, wrapped to char, vary from byte to byte, so a shifted row or a swapped
    // channel changes the decoded pixels.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<char>(i * 7 + 3);
    const DecodedPng decoded = decode(encodePng(w, h, rgba));
    EXPECT_EQ(decoded.width, w);
    EXPECT_EQ(decoded.height, h);
    EXPECT_EQ(decoded.rgba, rgba);
    if (w == 200) {
      // Each 200-pixel row is 1 filter byte plus 800 pixel bytes, so 100 rows make 80,100 raw
      // bytes, which needs exactly two stored blocks of at most 65,535 bytes.
      EXPECT_EQ(decoded.idatBlocks, 2);
    }
  }
}

TEST(Png, RefusesAPixelBufferOfTheWrongSize) {
  // A 2x2 image needs 16 bytes, so 15 is refused. Zero width is refused even though an empty
  // buffer matches its size.
  EXPECT_THROW(encodePng(2, 2, std::string(15, '\0')), std::invalid_argument);
  EXPECT_THROW(encodePng(0, 1, ""), std::invalid_argument);
}

}  // namespace
}  // namespace vemo::editor
