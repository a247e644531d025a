// The JSON layer: RapidJSON's reader in the modes the system relies on, with
// the few checks it lacks, and a serialiser that writes exactly what its
// default writer would, without recursion.
#include "json/json.h"

#include <rapidjson/internal/dtoa.h>
#include <rapidjson/internal/ieee754.h>
#include <rapidjson/internal/itoa.h>
#include <rapidjson/memorystream.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace vemo {

namespace {
constexpr unsigned kPlainFlags = rapidjson::kParseIterativeFlag;
constexpr unsigned kMessageFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

// Where the reader stops: a NUL ends its input, so what follows was never parsed.
size_t inputEnd(std::string_view text) {
  if (text.empty()) return 0;  // an empty view may hold no pointer at all
  const void* nul = std::memchr(text.data(), '\0', text.size());
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - text.data()) : text.size();
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

uint64_t load8(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

unsigned hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// Length of the well-formed UTF-8 sequence at p (lead byte 0x80 or above),
// or 0 when it is ill-formed: the same rule as sanitizeUtf8 and as the
// reader's own validation.
size_t utf8SequenceLength(const unsigned char* p, size_t available) {
  const unsigned char lead = p[0];
  size_t size = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (available < size || p[1] < low || p[1] > high) return 0;
  for (size_t k = 2; k < size; ++k) {
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  }
  return size;
}

// What the reader does not check for itself, found in one pass over the
// bytes it will read. Exact only for a text that then parses: in valid JSON
// every backslash starts an escape and every byte above 0x7F is in a string.
struct TextScan {
  bool wellFormed = true;                   // false: ill-formed UTF-8 somewhere
  size_t loneLow = std::string_view::npos;  // offset of a \u escape of an unpaired low surrogate
};

TextScan scanText(std::string_view text, size_t end, bool checkUtf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  TextScan scan;
  size_t i = 0;
  while (i < end) {
    // Eight bytes at a time while they are ASCII without a backslash.
    if (end - i >= 8) {
      const uint64_t word = load8(text.data() + i);
      const uint64_t backslash = word ^ (kOnes * '\\');
      if (((word | ((backslash - kOnes) & ~backslash)) & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char byte = p[i];
    if (byte == '\\') {
      if (i + 5 >= end || p[i + 1] != 'u') {
        i += 2;
        continue;
      }
      const unsigned unit = hexValue(text[i + 2]) << 12 | hexValue(text[i + 3]) << 8 |
                            hexValue(text[i + 4]) << 4 | hexValue(text[i + 5]);
      if (unit >= 0xDC00 && unit <= 0xDFFF && scan.loneLow == std::string_view::npos) scan.loneLow = i;
      // A high surrogate takes its low one along: the reader checked the pair.
      i += unit >= 0xD800 && unit <= 0xDBFF ? 12 : 6;
    } else if (byte >= 0x80 && checkUtf8) {
      const size_t size = utf8SequenceLength(p + i, end - i);
      if (size == 0) {
        scan.wellFormed = false;  // the validating reader will fail the text
        return scan;
      }
      i += size;
    } else {
      ++i;
    }
  }
  return scan;
}

// The reader's own stream skips each byte of a byte-order mark on its own,
// so a stray leading 0xBB or 0xBF would vanish; only the whole mark may.
// Offsets stay counted from the first byte of the text, mark included.
template <unsigned flags>
void parseWithMark(JsonDocument& doc, std::string_view text) {
  rapidjson::MemoryStream stream(text.data(), text.size());
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    for (int k = 0; k < 3; ++k) stream.Take();
  }
  doc.ParseStream<flags, rapidjson::UTF8<>>(stream);
}

template <unsigned flags>
void parseText(JsonDocument& doc, std::string_view text) {
  constexpr bool validating = (flags & rapidjson::kParseValidateEncodingFlag) != 0;
  const TextScan scan = scanText(text, inputEnd(text), validating);
  // The reader validates byte by byte, at two thirds of its plain speed. A
  // text found well-formed as a whole parses the same without it; only one
  // that is not needs the reader's verdict and error position.
  if (validating && scan.wellFormed) {
    parseWithMark<kPlainFlags>(doc, text);
  } else {
    parseWithMark<flags>(doc, text);
  }
  if (!doc.HasParseError()) {
    if (scan.loneLow == std::string_view::npos) return;
    // Let the reader itself report the error at the escape: the same prefix
    // with a high surrogate left unpaired fails exactly there.
    std::string prefix(text.substr(0, scan.loneLow + 2));
    prefix += "D800\"";
    parseWithMark<flags>(doc, prefix);
  }
  // A failed parse leaves the document's previous root in place.
  doc.SetNull();
}

// What a byte turns into inside a JSON string: 0 for itself, else the letter
// after the backslash ('u' for the six-character form). The same choices as
// RapidJSON's default writer, which this serialiser replaces for speed.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// Writes into a string through a raw cursor: small appends through
// std::string cost a call and a capacity check each, which dominated.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) { reset(out.size()); }
  ~Sink() { out_.resize(static_cast<size_t>(cursor_ - out_.data())); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Room for at least n more bytes at the cursor; advance() moves past them.
  char* room(size_t n) {
    if (static_cast<size_t>(end_ - cursor_) < n) [[unlikely]] grow(n);
    return cursor_;
  }
  void advance(char* end) { cursor_ = end; }
  void put(char c) { *room(1) = c, ++cursor_; }
  template <size_t N>
  void put(const char (&literal)[N]) {
    std::memcpy(room(N - 1), literal, N - 1);
    cursor_ += N - 1;
  }

 private:
  void reset(size_t used) {
    cursor_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }
  [[gnu::noinline]] void grow(size_t n) {
    const size_t used = static_cast<size_t>(cursor_ - out_.data());
    out_.resize(std::max(out_.size() * 2, used + n + 256));
    reset(used);
  }

  std::string& out_;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
};

void appendString(Sink& sink, const char* text, size_t length) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Room is asked for piece by piece: a long text would otherwise claim six
  // times its size up front for the worst case of every byte escaped.
  constexpr size_t kPiece = 4096;
  sink.put('"');
  size_t i = 0;
  while (i < length) {
    const size_t pieceEnd = std::min(length, i + kPiece);
    char* p = sink.room((pieceEnd - i) * 6);
    while (i < pieceEnd) {
      // Eight bytes at a time while none of them needs an escape.
      if (pieceEnd - i >= 8) {
        const uint64_t word = load8(text + i);
        const uint64_t quote = word ^ (kOnes * '"');
        const uint64_t backslash = word ^ (kOnes * '\\');
        const uint64_t special = ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) |
                                 ((backslash - kOnes) & ~backslash);
        if ((special & kHighBits) == 0) {
          std::memcpy(p, text + i, 8);
          p += 8;
          i += 8;
          continue;
        }
      }
      for (const size_t stop = std::min(pieceEnd, i + 8); i < stop; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const char escape = kEscapes[byte];
        if (escape == 0) {
          *p++ = static_cast<char>(byte);
        } else if (escape == 'u') {
          p[0] = '\\', p[1] = 'u', p[2] = '0', p[3] = '0', p[4] = kHex[byte >> 4], p[5] = kHex[byte & 0xF];
          p += 6;
        } else {
          p[0] = '\\', p[1] = escape;
          p += 2;
        }
      }
    }
    sink.advance(p);
  }
  sink.put('"');
}

void appendScalar(Sink& sink, const JsonValue& value) {
  switch (value.GetType()) {
    case rapidjson::kNullType:
      sink.put("null");
      return;
    case rapidjson::kFalseType:
      sink.put("false");
      return;
    case rapidjson::kTrueType:
      sink.put("true");
      return;
    case rapidjson::kStringType:
      appendString(sink, value.GetString(), value.GetStringLength());
      return;
    default: {
      char* p = sink.room(32);
      if (value.IsDouble()) {
        // The parser never yields NaN or infinity; should one be built, null
        // keeps the text valid JSON.
        if (rapidjson::internal::Double(value.GetDouble()).IsNanOrInf()) {
          sink.put("null");
          return;
        }
        sink.advance(rapidjson::internal::dtoa(value.GetDouble(), p));
      } else if (value.IsInt64()) {
        sink.advance(rapidjson::internal::i64toa(value.GetInt64(), p));
      } else {
        sink.advance(rapidjson::internal::u64toa(value.GetUint64(), p));
      }
      return;
    }
  }
}
}  // namespace

void jsonParse(JsonDocument& doc, std::string_view text) { parseText<kPlainFlags>(doc, text); }

void jsonParseMessage(JsonDocument& doc, std::string_view text) { parseText<kMessageFlags>(doc, text); }

void jsonAppend(std::string& out, const JsonValue& value) {
  Sink sink(out);
  if (!value.IsObject() && !value.IsArray()) {
    appendScalar(sink, value);
    return;
  }
  // Each open container with the index of its next child.
  std::vector<std::pair<const JsonValue*, rapidjson::SizeType>> open;
  const JsonValue* next = &value;
  for (;;) {
    if (next != nullptr) {
      if (next->IsObject()) {
        sink.put('{');
        open.emplace_back(next, 0);
      } else if (next->IsArray()) {
        sink.put('[');
        open.emplace_back(next, 0);
      } else {
        appendScalar(sink, *next);
      }
      next = nullptr;
    }
    if (open.empty()) return;
    auto& [container, index] = open.back();
    if (container->IsObject()) {
      if (index == container->MemberCount()) {
        sink.put('}');
        open.pop_back();
        continue;
      }
      if (index > 0) sink.put(',');
      const auto& member = container->MemberBegin()[index++];
      appendString(sink, member.name.GetString(), member.name.GetStringLength());
      sink.put(':');
      next = &member.value;
    } else {
      if (index == container->Size()) {
        sink.put(']');
        open.pop_back();
        continue;
      }
      if (index > 0) sink.put(',');
      next = &container->Begin()[index++];
    }
  }
}

std::string jsonToString(const JsonValue& value) {
  std::string out;
  out.reserve(256);
  jsonAppend(out, value);
  return out;
}

const JsonValue* jsonFindMember(const JsonValue* value, std::string_view name) {
  if (value == nullptr || !value->IsObject()) return nullptr;
  for (auto it = value->MemberBegin(); it != value->MemberEnd(); ++it) {
    const JsonValue& key = it->name;
    if (key.GetStringLength() == name.size() &&
        std::string_view(key.GetString(), key.GetStringLength()) == name) {
      return &it->value;
    }
  }
  return nullptr;
}

JsonValue* jsonFindMember(JsonValue* value, std::string_view name) {
  return const_cast<JsonValue*>(jsonFindMember(static_cast<const JsonValue*>(value), name));
}

std::string_view jsonStringView(const JsonValue& value) {
  if (!value.IsString()) return {};
  return std::string_view(value.GetString(), value.GetStringLength());
}

std::string_view jsonMemberString(const JsonValue* value, std::string_view name) {
  const JsonValue* member = jsonFindMember(value, name);
  return member ? jsonStringView(*member) : std::string_view();
}

JsonValue jsonMakeString(std::string_view text, JsonAllocator& alloc) {
  const std::string clean = sanitizeUtf8(text);
  return JsonValue(clean.data(), static_cast<rapidjson::SizeType>(clean.size()), alloc);
}

void jsonAddMember(JsonValue& object, std::string_view name, JsonValue&& value, JsonAllocator& alloc) {
  JsonValue key(name.data(), static_cast<rapidjson::SizeType>(name.size()), alloc);
  object.AddMember(key, value, alloc);
}

void jsonAddMember(JsonValue& object, std::string_view name, JsonValue& value, JsonAllocator& alloc) {
  jsonAddMember(object, name, std::move(value), alloc);
}

void jsonAddStringMember(JsonValue& object, std::string_view name, std::string_view text, JsonAllocator& alloc) {
  jsonAddMember(object, name, jsonMakeString(text, alloc), alloc);
}

void jsonAddOptionalStringMember(JsonValue& object, std::string_view name, std::string_view text,
                                 JsonAllocator& alloc) {
  if (!text.empty()) jsonAddStringMember(object, name, text, alloc);
}

bool jsonIsInteger(const JsonValue& value) {
  // RapidJSON keeps integers that fit 64 bits as Int64/Uint64 and turns
  // everything else (fractions, exponents, larger values) into doubles.
  return value.IsInt64() || value.IsUint64();
}

}  // namespace vemo
