// PNG encoding with stored deflate blocks, CRC-32, Adler-32 and base64.
#include "png.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace vemo {
namespace {

constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> crcTable = makeCrcTable();

void appendBigEndian32(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

// length, type, data, CRC over type and data.
void appendChunk(std::string& out, std::string_view type, std::string_view data) {
  appendBigEndian32(out, static_cast<uint32_t>(data.size()));
  const size_t typeStart = out.size();
  out.append(type);
  out.append(data);
  appendBigEndian32(out, crc32(std::string_view(out).substr(typeStart)));
}

// A zlib stream of stored deflate blocks (at most 65,535 bytes each).
std::string zlibStored(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + raw.size() / 65535 * 5 + 16);
  // CMF 0x78 (deflate, 32 KiB window) and FLG 0x01: 0x7801 is a multiple of 31,
  // as the header check requires; no preset dictionary, "fastest" level.
  out.push_back(static_cast<char>(0x78));
  out.push_back(static_cast<char>(0x01));
  size_t pos = 0;
  do {
    const size_t len = std::min<size_t>(raw.size() - pos, 65535);
    const bool last = pos + len == raw.size();
    out.push_back(static_cast<char>(last ? 1 : 0));  // BFINAL, BTYPE 00 (stored)
    out.push_back(static_cast<char>(len & 0xFF));
    out.push_back(static_cast<char>(len >> 8));
    out.push_back(static_cast<char>(~len & 0xFF));
    out.push_back(static_cast<char>((~len >> 8) & 0xFF));
    out.append(raw.substr(pos, len));
    pos += len;
  } while (pos < raw.size());
  appendBigEndian32(out, adler32(raw));
  return out;
}

}  // namespace

uint32_t crc32(std::string_view bytes, uint32_t crc) {
  crc = ~crc;
  for (unsigned char b : bytes) crc = crcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t adler32(std::string_view bytes, uint32_t adler) {
  constexpr uint32_t mod = 65521;
  uint32_t a = adler & 0xFFFF;
  uint32_t b = adler >> 16;
  // 5552 bytes is the most that can be summed before b may overflow 32 bits.
  while (!bytes.empty()) {
    const size_t n = std::min<size_t>(bytes.size(), 5552);
    for (unsigned char c : bytes.substr(0, n)) {
      a += c;
      b += a;
    }
    a %= mod;
    b %= mod;
    bytes.remove_prefix(n);
  }
  return (b << 16) | a;
}

std::string encodePng(uint32_t width, uint32_t height, std::string_view rgba) {
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  if (width == 0 || height == 0 || rgba.size() != rowBytes * height) {
    throw std::invalid_argument("encodePng: pixel buffer does not match the size");
  }
  // Every row starts with its filter type; 0 means "none".
  std::string raw;
  raw.reserve((rowBytes + 1) * height);
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');
    raw.append(rgba.substr(y * rowBytes, rowBytes));
  }

  std::string header;
  appendBigEndian32(header, width);
  appendBigEndian32(header, height);
  header.push_back(8);  // bits per sample
  header.push_back(6);  // colour type: RGBA
  header.push_back(0);  // compression: deflate
  header.push_back(0);  // filter method 0
  header.push_back(0);  // no interlace

  std::string png("\x89PNG\r\n\x1a\n", 8);
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", zlibStored(raw));
  appendChunk(png, "IEND", {});
  return png;
}

std::string base64Encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace vemo
