// The JSON layer: RapidJSON's reader in the modes the system relies on, with
// the few checks it lacks, and a serialiser that writes exactly what its
// default writer would, without recursion.
#include "json/json.h"

#include "json/lexical.h"

#include <rapidjson/internal/dtoa.h>
#include <rapidjson/internal/ieee754.h>
#include <rapidjson/internal/itoa.h>
#include <rapidjson/memorystream.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vemo {

namespace {
constexpr unsigned kPlainFlags = rapidjson::kParseIterativeFlag;
constexpr unsigned kMessageFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;
constexpr size_t kNoDepthLimit = std::numeric_limits<size_t>::max();

// Where the reader stops: a NUL ends its input, so what follows was never parsed.
size_t inputEnd(std::string_view text) {
  if (text.empty()) return 0;  // an empty view may hold no pointer at all
  const void* nul = std::memchr(text.data(), '\0', text.size());
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - text.data()) : text.size();
}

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

}  // namespace

namespace {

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
      const uint64_t backslash = word ^ (kJsonByteOnes * '\\');
      if (((word | ((backslash - kJsonByteOnes) & ~backslash)) & kJsonByteHighs) == 0) {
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
      const unsigned unit =
          hexValue(text[i + 2]) << 12 | hexValue(text[i + 3]) << 8 | hexValue(text[i + 4]) << 4 | hexValue(text[i + 5]);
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
rapidjson::MemoryStream openText(std::string_view text) {
  rapidjson::MemoryStream stream(text.data(), text.size());
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    for (int k = 0; k < 3; ++k) stream.Take();
  }
  return stream;
}

template <unsigned flags>
void parseWithMark(JsonDocument& doc, std::string_view text) {
  rapidjson::MemoryStream stream = openText(text);
  doc.ParseStream<flags, rapidjson::UTF8<>>(stream);
}

// A double in the writer's layout (1e300, 100.0, 2.5e-8, -0.0) with the
// fewest digits that read back as the same double. RapidJSON's own Grisu2
// sometimes needs one more digit than that: 0.30000000000000004 would come
// back as 0.30000000000000007, the same double but not the client's text.
char* writeDouble(double value, char* out) {
  if (value == 0) return rapidjson::internal::dtoa(value, out);
  if (value < 0) {
    *out++ = '-';
    value = -value;
  }
  char scientific[40];  // d.ddde-XXX
  const char* end = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
  const char* e = std::find(static_cast<const char*>(scientific), end, 'e');
  int length = 0;
  for (const char* p = scientific; p != e; ++p) {
    if (*p != '.') out[length++] = *p;
  }
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  return rapidjson::internal::Prettify(out, length, exponent - length + 1, 324);
}

// Whether a JSON number whose value from_chars found out of range is too big
// rather than too small: the place of its first significant digit, plus its
// exponent, is above the decimal point.
bool overflows(const char* p, const char* end) {
  if (*p == '-') ++p;
  int64_t place = 0;
  if (*p != '0') {
    while (p != end && isJsonDigit(*p)) ++p, ++place;
  } else {
    ++p;
    if (p != end && *p == '.') {
      for (++p; p != end && *p == '0'; ++p) --place;
    }
  }
  while (p != end && *p != 'e' && *p != 'E') ++p;
  if (p == end) return place > 0;
  ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  int64_t exponent = 0;
  for (; p != end; ++p) exponent = std::min<int64_t>(exponent * 10 + (*p - '0'), int64_t{1} << 40);
  return place + (negative ? -exponent : exponent) > 0;
}

// Whether the reader's own value of a JSON number is already correctly
// rounded: at most 15 significant digits scaled by a power of ten of at most
// 22 is one exact value times one exact power, a single rounding (Clinger's
// fast path, which the reader takes then). Most numbers in messages are such.
bool readerIsExact(const char* p, const char* end) {
  if (*p == '-') ++p;
  int digits = 0, scale = 0;
  bool leading = true, fraction = false;
  for (; p != end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      fraction = true;
      continue;
    }
    if (fraction) --scale;
    leading = leading && *p == '0';
    if (!leading) ++digits;
  }
  if (p != end) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (end - p > 2) return false;
    int exponent = 0;
    for (; p != end; ++p) exponent = exponent * 10 + (*p - '0');
    scale += negative ? -exponent : exponent;
  }
  return digits <= 15 && scale >= -22 && scale <= 22;
}

// The correctly rounded value of a JSON number's text; false when it rounds
// to infinity. One that rounds to below the smallest double is zero.
bool finiteValue(const char* first, const char* last, double& value) {
  const std::from_chars_result converted = std::from_chars(first, last, value);
  if (converted.ec == std::errc()) return true;
  if (overflows(first, last)) return false;
  value = *first == '-' ? -0.0 : 0.0;
  return true;
}

// The document's own handler with two gaps of the reader closed. Doubles are
// converted again from their text, correctly rounded: the reader's quick
// conversion misses the last digit of about a quarter of 17-digit numbers,
// which would change ids and values written back; and one that rounds to
// infinity is refused instead of coming back as null. Reading stops at the
// first value nested deeper than the limit, so a line of a million nested
// arrays costs the memory of 64 levels, not of a million.
class Builder {
 public:
  Builder(JsonDocument& doc, const rapidjson::MemoryStream& stream, std::string_view text, size_t maxDepth,
          size_t budget)
      : doc_(doc), stream_(stream), text_(text), maxDepth_(maxDepth), budget_(budget) {}

  static constexpr size_t kNone = std::string_view::npos;
  size_t tooDeepAt = kNone;   // where reading stopped for the nesting limit
  size_t tooBigAt = kNone;    // where the number that rounds to infinity starts
  size_t tooLargeAt = kNone;  // where reading stopped for the memory budget

  bool Null() { return enter() && doc_.Null(); }
  bool Bool(bool b) { return enter() && doc_.Bool(b); }
  bool Int(int i) { return enter() && doc_.Int(i); }
  bool Uint(unsigned i) { return enter() && doc_.Uint(i); }
  bool Int64(int64_t i) { return enter() && doc_.Int64(i); }
  bool Uint64(uint64_t i) { return enter() && doc_.Uint64(i); }
  bool Double(double approximate) {
    if (!enter()) return false;
    // The reader has just taken the number's last byte; the bytes before it
    // back to a delimiter are the number's text.
    const size_t end = stream_.Tell();
    size_t start = end;
    while (start > 0 && isJsonNumberByte(text_[start - 1])) --start;
    double value = approximate;
    const char* first = text_.data() + start;
    if (!readerIsExact(first, text_.data() + end) && !finiteValue(first, text_.data() + end, value)) {
      tooBigAt = start;
      return false;
    }
    return doc_.Double(value);
  }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }  // never asked for
  bool String(const char* s, rapidjson::SizeType n, bool copy) {
    return enter() && spend(n) && doc_.String(s, n, copy);
  }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) {
    return spend(kValueBytes + size_t{n}) && doc_.Key(s, n, copy);
  }
  bool StartObject() { return open() && doc_.StartObject(); }
  bool EndObject(rapidjson::SizeType n) { return close() && doc_.EndObject(n); }
  bool StartArray() { return open() && doc_.StartArray(); }
  bool EndArray(rapidjson::SizeType n) { return close() && doc_.EndArray(n); }

 private:
  // What one value costs while the document is built: 16 bytes on the
  // reader's stack, which grows by half again when full, and 16 in the
  // document once its container closes.
  static constexpr size_t kValueBytes = 48;

  // A value inside `depth_` open containers sits at level depth_ + 1.
  bool enter() {
    if (depth_ >= maxDepth_) {
      tooDeepAt = stream_.Tell();
      return false;
    }
    return spend(kValueBytes);
  }
  bool spend(size_t bytes) {
    spent_ += bytes;
    if (spent_ <= budget_) return true;
    tooLargeAt = stream_.Tell();
    return false;
  }
  bool open() { return enter() && (++depth_, true); }
  bool close() { return --depth_, true; }

  JsonDocument& doc_;
  const rapidjson::MemoryStream& stream_;
  std::string_view text_;
  size_t maxDepth_;
  size_t budget_;
  size_t depth_ = 0;
  size_t spent_ = 0;
};

// The text with every number that the reader refuses as too big although
// its value is finite (0e400: the reader checks the exponent without looking
// at the digits) rewritten in its shortest form, padded with blanks so that
// every offset stays. Called only after such a refusal at `from`, where a
// number starts, outside any string.
std::string reviseFiniteNumbers(std::string_view text, size_t from) {
  std::string out(text);
  size_t i = from;
  while (i < out.size()) {
    if (out[i] == '"') {
      for (++i; i < out.size() && out[i] != '"'; ++i) {
        if (out[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (!isJsonNumberByte(out[i])) {
      ++i;
      continue;
    }
    size_t last = i;
    while (last < out.size() && isJsonNumberByte(out[last])) ++last;
    char* const first = out.data() + i;
    const size_t length = last - i;
    double value = 0;
    char shortest[32];
    // Only numbers with an exponent, or too long for any integer, can be
    // refused that way; an integer must stay an integer.
    const bool refusable = std::memchr(first, 'e', length) || std::memchr(first, 'E', length) || length > 308;
    if (refusable && jsonNumberLength(first, first + length) == length && finiteValue(first, first + length, value)) {
      const size_t size = static_cast<size_t>(writeDouble(value, shortest) - shortest);
      if (size <= length) {
        std::memcpy(first, shortest, size);
        std::memset(first + size, ' ', length - size);
      }
    }
    i = last;
  }
  return out;
}

struct ReadResult {
  rapidjson::ParseResult reader;
  size_t tooDeepAt = Builder::kNone;
  size_t tooBigAt = Builder::kNone;
  size_t tooLargeAt = Builder::kNone;
};

// One pass of the reader over the text into the document, through Builder.
template <unsigned flags>
ReadResult readText(JsonDocument& doc, std::string_view text, size_t maxDepth, size_t budget) {
  rapidjson::MemoryStream stream = openText(text);
  Builder builder(doc, stream, text, maxDepth, budget);
  ReadResult result;
  auto generate = [&](JsonDocument&) {
    rapidjson::Reader reader;
    result.reader = reader.Parse<flags>(stream, builder);
    return !result.reader.IsError();
  };
  doc.Populate(generate);
  result.tooDeepAt = builder.tooDeepAt;
  result.tooBigAt = builder.tooBigAt;
  result.tooLargeAt = builder.tooLargeAt;
  return result;
}

// Records a parse error in the document the way the reader reports it: by
// letting the reader fail on the same text, or on a text made to fail at
// the same offset with the same code.
template <unsigned flags>
void recordFailure(JsonDocument& doc, std::string_view text) {
  parseWithMark<flags>(doc, text);
  doc.SetNull();
}

template <unsigned flags>
void recordFailureAt(JsonDocument& doc, std::string_view text, size_t offset, std::string_view ending) {
  std::string failing(text.substr(0, offset));
  failing += ending;
  recordFailure<flags>(doc, failing);
}

template <unsigned flags>
JsonParseStatus parseText(JsonDocument& doc, std::string_view text, size_t maxDepth,
                          size_t budget = std::numeric_limits<size_t>::max()) {
  constexpr bool validating = (flags & rapidjson::kParseValidateEncodingFlag) != 0;
  const TextScan scan = scanText(text, inputEnd(text), validating);
  // The reader validates byte by byte, at two thirds of its plain speed. A
  // text found well-formed as a whole parses the same without it; only one
  // that is not needs the reader's verdict and error position.
  auto read = [&](std::string_view current) {
    return validating && scan.wellFormed ? readText<kPlainFlags>(doc, current, maxDepth, budget)
                                         : readText<flags>(doc, current, maxDepth, budget);
  };
  // Builder records no result in the document: clear one left by an earlier
  // failed parse.
  if (doc.HasParseError()) parseWithMark<kPlainFlags>(doc, "0");

  std::string revised;
  std::string_view current = text;
  ReadResult result = read(current);
  if (result.reader.Code() == rapidjson::kParseErrorNumberTooBig) {
    revised = reviseFiniteNumbers(text, result.reader.Offset());
    current = revised;
    result = read(current);
  }
  if (result.tooLargeAt != Builder::kNone) {
    // Reading the text again to record where it stopped would cost the
    // budget once more: the document only says that it failed.
    doc = JsonDocument();
    parseWithMark<kPlainFlags>(doc, "");
    return JsonParseStatus::TooLarge;
  }
  const size_t stoppedAt = std::min(result.tooDeepAt, result.tooBigAt);
  if (!result.reader.IsError() || stoppedAt != Builder::kNone) {
    // Let the reader itself report a lone low surrogate at its escape: the
    // same prefix with a high surrogate left unpaired fails exactly there.
    if (scan.loneLow < stoppedAt) {
      recordFailureAt<flags>(doc, current, scan.loneLow + 2, "D800\"");
      return JsonParseStatus::Malformed;
    }
    if (stoppedAt == Builder::kNone) return JsonParseStatus::Parsed;
    if (result.tooBigAt != Builder::kNone) {
      recordFailureAt<flags>(doc, current, result.tooBigAt, "1e999");
      return JsonParseStatus::Malformed;
    }
    // Cut where reading stopped, inside an open container, the text fails there.
    recordFailure<flags>(doc, current.substr(0, result.tooDeepAt));
    return JsonParseStatus::TooDeep;
  }
  recordFailure<flags>(doc, current);
  return JsonParseStatus::Malformed;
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
    if (static_cast<size_t>(end_ - cursor_) < n) [[unlikely]]
      grow(n);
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
    // Room the string already holds first: a reply reserved for its id and
    // result would otherwise move to a new buffer for its first few bytes.
    out_.resize(used + n <= out_.capacity() ? out_.capacity() : std::max(out_.size() * 2, used + n + 256));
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
        if (jsonSpecialBytes(load8(text + i)) == 0) {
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
        sink.advance(writeDouble(value.GetDouble(), p));
      } else if (value.IsInt64()) {
        sink.advance(rapidjson::internal::i64toa(value.GetInt64(), p));
      } else {
        sink.advance(rapidjson::internal::u64toa(value.GetUint64(), p));
      }
      return;
    }
  }
}

std::string_view textOf(const JsonValue& string) { return {string.GetString(), string.GetStringLength()}; }

// A string or a member name; cleaned when written for a peer.
template <bool clean>
void appendText(Sink& sink, const JsonValue& string) {
  if constexpr (clean) {
    if (!isWellFormedUtf8(textOf(string))) {
      const std::string cleaned = sanitizeUtf8(textOf(string));
      appendString(sink, cleaned.data(), cleaned.size());
      return;
    }
  }
  appendString(sink, string.GetString(), string.GetStringLength());
}

// Whether an object written for a peer may keep every member: no name is
// repeated and none needs cleaning (which could make two names equal).
// Objects are small as a rule: comparing each name with those before it
// costs less than a set of cleaned copies, which is kept for large ones.
bool keepsEveryMember(const JsonValue& object) {
  constexpr rapidjson::SizeType kCompared = 32;
  const rapidjson::SizeType count = object.MemberCount();
  if (count > kCompared) return false;
  const auto members = object.MemberBegin();
  for (rapidjson::SizeType i = 0; i < count; ++i) {
    const std::string_view name = textOf(members[i].name);
    if (!isWellFormedUtf8(name)) return false;
    for (rapidjson::SizeType j = 0; j < i; ++j) {
      if (textOf(members[j].name) == name) return false;
    }
  }
  return true;
}

// Indices of the members to write for a peer: the first of each name, as
// the name reads once cleaned.
std::vector<rapidjson::SizeType> firstOfEachName(const JsonValue& object) {
  std::vector<rapidjson::SizeType> kept;
  std::unordered_set<std::string> seen;
  for (rapidjson::SizeType i = 0; i < object.MemberCount(); ++i) {
    if (seen.insert(sanitizeUtf8(textOf(object.MemberBegin()[i].name))).second) kept.push_back(i);
  }
  return kept;
}

// Walks with a heap stack, so a value nested a million levels deep costs
// memory, not call-stack depth.
template <bool clean>
void appendTree(std::string& out, const JsonValue& value) {
  Sink sink(out);
  auto scalar = [&](const JsonValue& v) {
    if (v.IsString()) {
      appendText<clean>(sink, v);
    } else {
      appendScalar(sink, v);
    }
  };
  if (!value.IsObject() && !value.IsArray()) {
    scalar(value);
    return;
  }
  // Each open container with the index of its next child and, for an
  // object written for a peer that must leave some out, the members to write.
  struct Open {
    const JsonValue* container;
    rapidjson::SizeType index;
    bool chosen;
    std::vector<rapidjson::SizeType> members;
  };
  std::vector<Open> open;
  const JsonValue* next = &value;
  for (;;) {
    if (next != nullptr) {
      if (next->IsObject()) {
        sink.put('{');
        const bool chosen = clean && !keepsEveryMember(*next);
        open.push_back({next, 0, chosen, chosen ? firstOfEachName(*next) : std::vector<rapidjson::SizeType>()});
      } else if (next->IsArray()) {
        sink.put('[');
        open.push_back({next, 0, false, {}});
      } else {
        scalar(*next);
      }
      next = nullptr;
    }
    if (open.empty()) return;
    Open& top = open.back();
    const JsonValue& container = *top.container;
    const rapidjson::SizeType index = top.index++;
    if (container.IsObject()) {
      const size_t count = top.chosen ? top.members.size() : container.MemberCount();
      if (index == count) {
        sink.put('}');
        open.pop_back();
        continue;
      }
      if (index > 0) sink.put(',');
      const auto& member = container.MemberBegin()[top.chosen ? top.members[index] : index];
      appendText<clean>(sink, member.name);
      sink.put(':');
      next = &member.value;
    } else {
      if (index == container.Size()) {
        sink.put(']');
        open.pop_back();
        continue;
      }
      if (index > 0) sink.put(',');
      next = &container.Begin()[index];
    }
  }
}

}  // namespace

void jsonParse(JsonDocument& doc, std::string_view text) { parseText<kPlainFlags>(doc, text, kNoDepthLimit); }

void jsonParseMessage(JsonDocument& doc, std::string_view text) { parseText<kMessageFlags>(doc, text, kNoDepthLimit); }

// Four times the text bounds a line of tiny values to a few times its size in
// memory (a value counted at 48 bytes takes at most half that), while the
// 64 MiB every document may take lets through any call or answer of usual
// density: a 65,536-pixel set_pixels call (2.7 MB, about nine times its size
// when counted) with room to spare, and editor answers of the 8 MiB the
// editors are asked to keep to.
size_t jsonDocumentBudget(size_t textBytes) { return 4 * textBytes + (size_t{64} << 20); }

JsonParseStatus jsonParseMessage(JsonDocument& doc, std::string_view text, size_t maxDepth) {
  return parseText<kMessageFlags>(doc, text, maxDepth, jsonDocumentBudget(text.size()));
}

JsonParseStatus jsonParse(JsonDocument& doc, std::string_view text, size_t maxDepth) {
  return parseText<kPlainFlags>(doc, text, maxDepth, jsonDocumentBudget(text.size()));
}

bool isWellFormedUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t size = utf8SequenceLength(p + i, text.size() - i);
    if (size == 0) return false;
    i += size;
  }
  return true;
}

std::optional<std::string> jsonReplaceLoneSurrogates(std::string_view text) {
  auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  // The code unit of a \u escape at `at`, or -1 when there is none.
  auto unitAt = [&](size_t at) -> long {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    for (size_t k = at + 2; k < at + 6; ++k) {
      if (!isHex(text[k])) return -1;
    }
    return static_cast<long>(hexValue(text[at + 2]) << 12 | hexValue(text[at + 3]) << 8 | hexValue(text[at + 4]) << 4 |
                             hexValue(text[at + 5]));
  };
  std::optional<std::string> out;
  // In a text that parses every backslash starts an escape, so escapes are
  // found by stepping over each backslash and the byte after it.
  for (size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i)) {
    const long unit = unitAt(i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      i += 2;
      continue;
    }
    if (unit <= 0xDBFF) {
      const long low = unitAt(i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 12;
        continue;
      }
    }
    if (!out) out.emplace(text);
    std::memcpy(out->data() + i + 2, "FFFD", 4);
    i += 6;
  }
  return out;
}

bool jsonHasRepeatedNames(const JsonValue& value) {
  std::vector<const JsonValue*> open{&value};
  std::unordered_set<std::string_view> names;
  while (!open.empty()) {
    const JsonValue* next = open.back();
    open.pop_back();
    if (next->IsArray()) {
      for (const JsonValue& element : next->GetArray()) {
        if (element.IsObject() || element.IsArray()) open.push_back(&element);
      }
      continue;
    }
    if (!next->IsObject()) continue;
    names.clear();
    for (auto it = next->MemberBegin(); it != next->MemberEnd(); ++it) {
      if (!names.insert(textOf(it->name)).second) return true;
      if (it->value.IsObject() || it->value.IsArray()) open.push_back(&it->value);
    }
  }
  return false;
}

bool jsonDeeperThan(const JsonValue& value, size_t maxDepth) {
  std::vector<std::pair<const JsonValue*, size_t>> open{{&value, 1}};
  while (!open.empty()) {
    const auto [next, depth] = open.back();
    open.pop_back();
    if (depth > maxDepth) return true;
    if (next->IsArray()) {
      for (const JsonValue& element : next->GetArray()) open.emplace_back(&element, depth + 1);
    } else if (next->IsObject()) {
      for (auto it = next->MemberBegin(); it != next->MemberEnd(); ++it) open.emplace_back(&it->value, depth + 1);
    }
  }
  return false;
}

void jsonAppend(std::string& out, const JsonValue& value) { appendTree<false>(out, value); }

std::string jsonToString(const JsonValue& value) {
  std::string out;
  out.reserve(256);
  jsonAppend(out, value);
  return out;
}

std::string jsonToCleanString(const JsonValue& value) {
  std::string out;
  out.reserve(256);
  appendTree<true>(out, value);
  return out;
}

void jsonEraseMembers(JsonValue& object, std::string_view name) {
  if (!object.IsObject()) return;
  // One pass that moves the kept members forward: erasing one at a time
  // would cost the square of the member count.
  // Indices, not iterator comparisons: RapidJSON's iterator operators are
  // ambiguous under C++20's reversed comparisons.
  const auto begin = object.MemberBegin();
  const rapidjson::SizeType count = object.MemberCount();
  rapidjson::SizeType kept = 0;
  for (rapidjson::SizeType i = 0; i < count; ++i) {
    auto member = begin + i;
    if (textOf(member->name) == name) continue;
    if (kept != i) {
      begin[kept].name.Swap(member->name);
      begin[kept].value.Swap(member->value);
    }
    ++kept;
  }
  object.EraseMember(begin + kept, object.MemberEnd());
}

const JsonValue* jsonFindMember(const JsonValue* value, std::string_view name) {
  if (value == nullptr || !value->IsObject()) return nullptr;
  for (auto it = value->MemberBegin(); it != value->MemberEnd(); ++it) {
    const JsonValue& key = it->name;
    if (key.GetStringLength() == name.size() && std::string_view(key.GetString(), key.GetStringLength()) == name) {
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

void jsonAddStringMembers(JsonValue& object, std::initializer_list<JsonTextMember> members, JsonAllocator& alloc) {
  for (const JsonTextMember& member : members) {
    if (member.presence == JsonTextPresence::UnlessEmpty) {
      jsonAddOptionalStringMember(object, member.name, member.text, alloc);
    } else {
      jsonAddStringMember(object, member.name, member.text, alloc);
    }
  }
}

bool jsonIsInteger(const JsonValue& value) {
  // RapidJSON keeps integers that fit 64 bits as Int64/Uint64 and turns
  // everything else (fractions, exponents, larger values) into doubles.
  return value.IsInt64() || value.IsUint64();
}

}  // namespace vemo
