// The JSON layer: parser modes, writer output byte for byte, member helpers
// and UTF-8 cleaning.
#include "json/json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace vemo {
namespace {

using rapidjson::ParseErrorCode;

// One row of the parse table: text goes to both jsonParse and jsonParseMessage, and plain and
// message give each parser's expected compact output, so a row such as IllFormedUtf8 can pass
// under one parser and fail under the other.
struct ParseCase {
  const char* name;
  std::string text;
  // Compact text of the parsed value, or empty when the parse must fail.
  std::string plain;
  // Same rule as plain, for jsonParseMessage; a row with text in plain and an empty message marks
  // input that only the message parser rejects.
  std::string message;
  ParseErrorCode error = rapidjson::kParseErrorNone;  // expected in every failing mode
};

// Lets gtest print a failing row by its name instead of dumping its fields, several of which hold
// raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

// Runs one parser over the row's text into a fresh document; mode names that parser in every
// failure message, so the two runs of a row can be told apart.
void expectParse(void (*parse)(JsonDocument&, std::string_view), const ParseCase& c, const std::string& expected,
                 const char* mode) {
  JsonDocument doc;
  parse(doc, c.text);
  // An empty expectation means the parse must fail and leave a null root; empty works as the
  // marker because any value that parses writes back at least one byte.
  if (expected.empty()) {
    EXPECT_TRUE(doc.HasParseError()) << mode;
    EXPECT_TRUE(doc.IsNull()) << mode;
    // Rows that leave error as kParseErrorNone check only that parsing failed, not which code was
    // reported.
    if (c.error != rapidjson::kParseErrorNone) {
      EXPECT_EQ(doc.GetParseError(), c.error) << mode;
    }
  } else {
    // ASSERT returns from this helper only, so after a failure in plain mode the message mode of
    // the same row still runs; the code and offset are printed to locate the fault.
    ASSERT_FALSE(doc.HasParseError()) << mode << " error " << doc.GetParseError() << " at " << doc.GetErrorOffset();
    // Comparing compact writer output pins escapes, number forms and member order at once, not
    // just success.
    EXPECT_EQ(jsonToString(doc), expected) << mode;
  }
}

// Each row runs through both parsers, each against its own expected column.
TEST_P(ParseTest, BothModes) {
  expectParse(&jsonParse, GetParam(), GetParam().plain, "plain");
  expectParse(&jsonParseMessage, GetParam(), GetParam().message, "message");
}

// 200 bytes, 100 levels deep; the calls here pass no limit argument and must accept it, while
// NestingLimitStopsReading passes 64 and rejects 65 levels.
const std::string kNested100 = std::string(100, '[') + std::string(100, ']');

// Rows cover empty and blank input, a leading three-byte mark accepted only whole and first, a NUL
// that ends the input (NulEndsInput is 24 bytes, so the bytes after the NUL exist but are not
// read), strict and lenient UTF-8, surrogate escapes, non-standard syntax, number range edges and
// long integers; each name becomes the test name, so names must stay unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseTest,
    ::testing::Values(
        ParseCase{"Empty", "", "", "", rapidjson::kParseErrorDocumentEmpty},
        ParseCase{"Blanks", " \t\r\n", "", "", rapidjson::kParseErrorDocumentEmpty},
        ParseCase{"StrayLetter", "{} x", "", "", rapidjson::kParseErrorDocumentRootNotSingular},
        ParseCase{"TwoValues", "{}{}", "", "", rapidjson::kParseErrorDocumentRootNotSingular},
        ParseCase{"TrailingBlanks", "{}  \r\n", "{}", "{}"},
        ParseCase{"ByteOrderMark", "\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}", "{\"a\":1}"},
        ParseCase{"OnlyByteOrderMark", "\xEF\xBB\xBF", "", "", rapidjson::kParseErrorDocumentEmpty},
        ParseCase{"PartialMarkEFBB", "\xEF\xBB{}", "", ""}, ParseCase{"StrayMarkByteBB", "\xBB{}", "", ""},
        ParseCase{"StrayMarkByteBF", "\xBF{}", "", ""}, ParseCase{"MarkNotAtStart", " \xEF\xBB\xBF{}", "", ""},
        ParseCase{"NulEndsInput", std::string("{\"a\":[1]}\0garbage \\uDC00", 24), "{\"a\":[1]}", "{\"a\":[1]}"},
        ParseCase{"NulInsideString", std::string("\"a\0b\"", 5), "", "", rapidjson::kParseErrorStringMissQuotationMark},
        ParseCase{"IllFormedUtf8", "\"\xC3\x28\"", "\"\xC3\x28\"", "", rapidjson::kParseErrorStringInvalidEncoding},
        ParseCase{"OverlongUtf8", "\"\xC0\x80\"", "\"\xC0\x80\"", ""},
        ParseCase{"EncodedSurrogateUtf8", "\"\xED\xA0\x80\"", "\"\xED\xA0\x80\"", ""},
        ParseCase{"WellFormedUtf8", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
                  "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        ParseCase{"RawTab", "\"a\tb\"", "", ""}, ParseCase{"EscapedTab", "\"a\\tb\"", "\"a\\tb\"", "\"a\\tb\""},
        ParseCase{"SurrogatePair", "\"\\uD83D\\uDE00\"", "\"\xF0\x9F\x98\x80\"", "\"\xF0\x9F\x98\x80\""},
        ParseCase{"LoneHighSurrogate", "\"\\uD83Dx\"", "", "", rapidjson::kParseErrorStringUnicodeSurrogateInvalid},
        ParseCase{"LoneLowSurrogate", "\"\\uDE00\"", "", "", rapidjson::kParseErrorStringUnicodeSurrogateInvalid},
        ParseCase{"LoneLowSurrogateInName", "{\"\\udfff\":1}", "", "",
                  rapidjson::kParseErrorStringUnicodeSurrogateInvalid},
        ParseCase{"LowAfterPair", "\"\\uD83D\\uDE00\\uDE00\"", "", "",
                  rapidjson::kParseErrorStringUnicodeSurrogateInvalid},
        ParseCase{"EscapedBackslashBeforeU", "\"\\\\uDC00\"", "\"\\\\uDC00\"", "\"\\\\uDC00\""},
        ParseCase{"EscapedNul", "\"a\\u0000b\"", "\"a\\u0000b\"", "\"a\\u0000b\""},
        ParseCase{"TrailingCommaArray", "[1,]", "", ""}, ParseCase{"TrailingCommaObject", "{\"a\":1,}", "", ""},
        ParseCase{"Comment", "{} // c", "", ""}, ParseCase{"BlockComment", "/* c */ {}", "", ""},
        ParseCase{"NaN", "NaN", "", ""}, ParseCase{"Infinity", "[Infinity]", "", ""},
        ParseCase{"NumberTooBig", "1e400", "", "", rapidjson::kParseErrorNumberTooBig},
        // Values that round to infinity fail although the reader's exponent
        // check lets them through; a zero with a large exponent is zero.
        ParseCase{"AboveDoubleRange", "[1,2e308]", "", "", rapidjson::kParseErrorNumberTooBig},
        ParseCase{"BelowDoubleRange", "-1.8e308", "", "", rapidjson::kParseErrorNumberTooBig},
        ParseCase{"LargeSignificand", "{\"a\":1000e306}", "", "", rapidjson::kParseErrorNumberTooBig},
        ParseCase{"ZeroWithLargeExponent", "[0e400,-0.0e999,1,0E+400]", "[0.0,-0.0,1,0.0]", "[0.0,-0.0,1,0.0]"},
        ParseCase{"ZeroBeforeTooBig", "[0e400,2e308]", "", "", rapidjson::kParseErrorNumberTooBig},
        ParseCase{"IntegersStayBesideZero", "[0e400,10000000000000000000,1.5]", "[0.0,10000000000000000000,1.5]",
                  "[0.0,10000000000000000000,1.5]"},
        ParseCase{"LongIntegerInRange", "1" + std::string(308, '0'), "1e308", "1e308"},
        ParseCase{"ZeroInStringsStaysText", "[\"0e400\",0e400]", "[\"0e400\",0.0]", "[\"0e400\",0.0]"},
        ParseCase{"Underflow", "[1e-400,-2e-999]", "[0.0,-0.0]", "[0.0,-0.0]"},
        ParseCase{"DoubleRangeEdges", "[1.7976931348623157e308,5e-324,2.2250738585072014e-308]",
                  "[1.7976931348623157e308,5e-324,2.2250738585072014e-308]",
                  "[1.7976931348623157e308,5e-324,2.2250738585072014e-308]"},
        ParseCase{"SeventeenDigits", "[0.30000000000000004,9007199254740993.0,-1.0000000000000002]",
                  "[0.30000000000000004,9007199254740992.0,-1.0000000000000002]",
                  "[0.30000000000000004,9007199254740992.0,-1.0000000000000002]"},
        ParseCase{"BigIntegersStayIntegers", "[9223372036854775807,-9223372036854775808,18446744073709551615]",
                  "[9223372036854775807,-9223372036854775808,18446744073709551615]",
                  "[9223372036854775807,-9223372036854775808,18446744073709551615]"},
        ParseCase{"Nested100", kNested100, kNested100, kNested100}),
    [](const ::testing::TestParamInfo<ParseCase>& paramInfo) { return std::string(paramInfo.param.name); });

TEST(Parse, LoneLowSurrogateIsReportedAtItsEscape) {
  for (const auto& [text, offset] :
       {std::pair<std::string, size_t>{"[\"x\",\"\\uDC00\"]", 6}, {"\xEF\xBB\xBF[\"x\",\"\\uDC00\"]", 9}}) {
    JsonDocument doc;
    jsonParseMessage(doc, text);
    EXPECT_EQ(doc.GetParseError(), rapidjson::kParseErrorStringUnicodeSurrogateInvalid);
    EXPECT_EQ(doc.GetErrorOffset(), offset);
  }
}

TEST(Parse, EscapesAreFoundAtEveryPosition) {
  for (size_t run = 0; run < 18; ++run) {
    const std::string before = "[\"" + std::string(run, 'a');
    JsonDocument doc;
    jsonParseMessage(doc, before + "\\uDC00\"]");
    EXPECT_EQ(doc.GetParseError(), rapidjson::kParseErrorStringUnicodeSurrogateInvalid) << run;
    EXPECT_EQ(doc.GetErrorOffset(), run + 2) << run;
    // The same document is reused after a failed parse, and the earlier error must not remain.
    jsonParse(doc, before + "\\\\uDC00\\u00e9\\uD83D\\uDE00\"]");
    EXPECT_FALSE(doc.HasParseError()) << run;
  }
}

// The zero at offset 1 passes; the error lands on 1000e306, whose first byte is at offset 13 of
// [0e400, "x", 1000e306].
TEST(Parse, TooBigIsReportedAtTheNumber) {
  JsonDocument doc;
  jsonParse(doc, "[0e400, \"x\", 1000e306]");
  EXPECT_EQ(doc.GetParseError(), rapidjson::kParseErrorNumberTooBig);
  EXPECT_EQ(doc.GetErrorOffset(), 13u);
}

// Reading stops at the first value beyond the limit; a fault before that
// point is a malformed text, one after it is never read.
TEST(Parse, NestingLimitStopsReading) {
  // nested(2, "1") gives [[1]]: that many opening brackets around inner, and as many closing ones.
  const auto nested = [](size_t levels, const std::string& inner) {
    return std::string(levels, '[') + inner + std::string(levels, ']');
  };
  // 64 levels of an object opened with member a, whose innermost value each case fills in.
  std::string objects;
  for (int i = 0; i < 64; ++i) objects += "{\"a\":";
  // Under a limit of 64, 64 empty arrays parse but any value inside the 64th, even a scalar, sits
  // at level 65 and is too deep, as nested(63, "1") passing and nested(64, "1") failing show;
  // objects count like arrays.
  struct Case {
    std::string text;
    JsonParseStatus status;
  } cases[] = {
      {nested(64, ""), JsonParseStatus::Parsed},
      {nested(65, ""), JsonParseStatus::TooDeep},
      {nested(63, "1"), JsonParseStatus::Parsed},
      {nested(64, "1"), JsonParseStatus::TooDeep},
      {nested(64, "\"x\""), JsonParseStatus::TooDeep},
      {objects + "1" + std::string(64, '}'), JsonParseStatus::TooDeep},
      {objects + "{}" + std::string(64, '}'), JsonParseStatus::TooDeep},
      {nested(1'000'000, ""), JsonParseStatus::TooDeep},
      {nested(1'000'000, "") + "x", JsonParseStatus::TooDeep},  // never read so far
      {"[1,]" + nested(100, ""), JsonParseStatus::Malformed},   // fails first
      {"[\"\xC3(\"," + nested(100, "") + "]", JsonParseStatus::Malformed},
      {"[\"\\uDC00\"," + nested(100, "") + "]", JsonParseStatus::Malformed},
      {"[2e308," + nested(100, "") + "]", JsonParseStatus::Malformed},
      {"[0e400," + nested(100, "") + ",2e308]", JsonParseStatus::TooDeep},
  };
  for (const Case& c : cases) {
    JsonDocument doc;
    // Every case uses a limit of 64; only the first 80 bytes are printed since some texts are two
    // million bytes long.
    EXPECT_EQ(jsonParseMessage(doc, c.text, 64), c.status) << c.text.substr(0, 80);
    EXPECT_EQ(doc.HasParseError(), c.status != JsonParseStatus::Parsed);
    // Any status other than Parsed must also set the parse error and leave a null root.
    EXPECT_TRUE(c.status == JsonParseStatus::Parsed || doc.IsNull());
  }
}

// A document may take jsonDocumentBudget of its text: a line of tiny values
// stops being read there, whatever follows, while one of the same size
// whose bytes are mostly strings is read whole. Both readers of peers' lines
// keep the bound.
TEST(Parse, DocumentBudgetStopsReadingTinyValues) {
  // zeros(3) gives [0,0,0]: n values each followed by a comma, the last comma turned into the
  // closing bracket, so the text is 2n+1 bytes.
  auto zeros = [](size_t n) {
    std::string text = "[";
    for (size_t i = 0; i < n; ++i) text += "0,";
    text.back() = ']';
    return text;
  };
  // 48 bytes counted for each value of two bytes, against eight for each
  // byte: past the 64 MiB left over at about 1.7 million values.
  const std::string tiny = zeros(2'000'000);
  // 1.2 million values, 2,400,001 bytes, below the roughly 1.7 million values at which the budget
  // runs out.
  const std::string fits = zeros(1'200'000);
  // Exactly as long as tiny, 4,000,001 bytes, but a single value, so the same size passes when its
  // bytes are mostly one string.
  const std::string strings = "[\"" + std::string(tiny.size() - 4, 'x') + "\"]";
  // The largest set_pixels call its schema allows is read whole.
  std::string pixels = "[";
  // 65,536 pixel objects cover a 256 by 256 grid, x from i % 256 and y from i / 256; doubled
  // braces are literal braces in fmt's format string.
  for (int i = 0; i < 65536; ++i) pixels += fmt::format(R"({{"x":{},"y":{},"color":"#aabbcc"}},)", i % 256, i / 256);
  pixels.back() = ']';
  struct Case {
    std::string text;
    JsonParseStatus status;
  } cases[] = {
      {fits, JsonParseStatus::Parsed},
      {tiny, JsonParseStatus::TooLarge},
      {strings, JsonParseStatus::Parsed},
      {pixels, JsonParseStatus::Parsed},
      {R"({"a":"\u0041","b":)" + tiny + "}", JsonParseStatus::TooLarge},
      {tiny + "x", JsonParseStatus::TooLarge},                     // never read so far
      {"[1,]" + tiny, JsonParseStatus::Malformed},                 // fails first
      {"[" + fits + "," + fits + "]", JsonParseStatus::TooLarge},  // counted across containers
  };
  // Each case goes to both readers; jsonParseMessage is also checked for the error flag and null
  // root, jsonParse only for its status.
  for (const Case& c : cases) {
    // Tags failures below with the start of the text, since the texts run to megabytes.
    SCOPED_TRACE(c.text.substr(0, 40));
    JsonDocument message;
    EXPECT_EQ(jsonParseMessage(message, c.text, 64), c.status);
    EXPECT_EQ(message.HasParseError(), c.status != JsonParseStatus::Parsed);
    EXPECT_TRUE(c.status == JsonParseStatus::Parsed || message.IsNull());
    JsonDocument plain;
    EXPECT_EQ(jsonParse(plain, c.text, 64), c.status);
  }
}

// A failed parse must clear what an earlier one built, and a later parse into the same document
// must work again.
TEST(Parse, FailureLeavesNullRootInAReusedDocument) {
  JsonDocument doc;
  jsonParse(doc, "{\"a\":1}");
  ASSERT_TRUE(doc.IsObject());
  jsonParse(doc, "{\"a\":");
  EXPECT_TRUE(doc.HasParseError());
  EXPECT_TRUE(doc.IsNull());
  jsonParse(doc, "[2]");
  EXPECT_FALSE(doc.HasParseError());
  // A default string_view, with no data and no length, is reported as an empty document and resets
  // the root to null.
  jsonParseMessage(doc, std::string_view());
  EXPECT_EQ(doc.GetParseError(), rapidjson::kParseErrorDocumentEmpty);
  EXPECT_TRUE(doc.IsNull());
  jsonParse(doc, "[2]");
  EXPECT_EQ(jsonToString(doc), "[2]");
}

// Only numbers held as 64-bit signed or unsigned integers count: 2 to the 64 and one below the
// smallest signed value fall outside both ranges, 1.0 and 1e2 are whole but read as doubles, and
// strings, booleans and null never count.
TEST(Parse, IntegersAreTheOnlyIdNumbers) {
  struct {
    const char* text;
    bool integer;
  } cases[] = {{"0", true},
               {"-0", true},
               {"-3", true},
               {"18446744073709551615", true},
               {"-9223372036854775808", true},
               {"18446744073709551616", false},
               {"-9223372036854775809", false},
               {"7.5", false},
               {"1.0", false},
               {"1e2", false},
               {"\"1\"", false},
               {"true", false},
               {"null", false}};
  for (const auto& c : cases) {
    JsonDocument doc;
    jsonParse(doc, c.text);
    EXPECT_EQ(jsonIsInteger(doc), c.integer) << c.text;
  }
}

// The escaping rules of our JSON output written out byte by byte, to check the writer's
// word-at-a-time path at every position and length.
std::string referenceQuoted(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "\"";
  // Each byte is handled alone, with no notion of multi-byte sequences, so bytes from 0x80 up pass
  // through unchanged.
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// Tries every byte value at every position of strings 1 to 19 bytes long, 256 times 190, so 48,640
// strings in all.
TEST(Write, EveryByteAtEveryPosition) {
  JsonDocument doc;
  for (int byte = 0; byte < 256; ++byte) {
    for (size_t length = 1; length <= 19; ++length) {
      for (size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(byte);
        // When room is left, a 0x7F follows the probe, putting the highest unescaped ASCII byte
        // right after each escape.
        if (at + 1 < length) text[at + 1] = '\x7F';
        const JsonValue value(text.data(), static_cast<rapidjson::SizeType>(text.size()), doc.GetAllocator());
        ASSERT_EQ(jsonToString(value), referenceQuoted(text)) << "byte " << byte << " at " << at << " of " << length;
      }
    }
  }
}

// 20,000 bytes repeat an eight-byte cycle in which the quote, the control byte, the backslash and
// the newline need escaping; since 4096 is a multiple of 8, the four bytes just before each 4 KiB
// boundary are exactly those four.
TEST(Write, LongTextWithEscapesAroundEveryFourKiB) {
  std::string text;
  for (size_t i = 0; i < 20'000; ++i) text += "ab\xC3\xA9\"\x01\\\n"[i % 8];
  JsonDocument doc;
  const JsonValue value(text.data(), static_cast<rapidjson::SizeType>(text.size()), doc.GetAllocator());
  EXPECT_EQ(jsonToString(value), referenceQuoted(text));
}

TEST(Parse, ValidationMatchesTheWellFormedRule) {
  // Lead bytes with second, third and fourth bytes at and around the edges of
  // every range, after runs of ASCII long enough to reach the word-at-a-time
  // scan. Accepted exactly when sanitizeUtf8 keeps the sequence whole.
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF4, 0xFF};
  // 128 lead bytes times 12 cubed edge combinations times three run lengths make 663,552 parses.
  for (int lead = 0x80; lead < 0x100; ++lead) {
    for (const unsigned char b1 : edges) {
      for (const unsigned char b2 : edges) {
        for (const unsigned char b3 : edges) {
          for (size_t run : {size_t{0}, size_t{7}, size_t{9}}) {
            std::string seq{static_cast<char>(lead), static_cast<char>(b1), static_cast<char>(b2),
                            static_cast<char>(b3)};
            // Keep the probe inside one string: bytes that end or break it are not the point here.
            for (char& c : seq) {
              // Controls, quotes and backslashes become x, so the 0x00 edge ends up probing a
              // plain ASCII byte.
              if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') c = 'x';
            }
            // For run 7 the text is a quote, seven letters, the four probe bytes and a closing
            // quote, 13 bytes.
            std::string text(run + 1, 'a');
            text.front() = '"';
            text.append(seq).push_back('"');
            JsonDocument doc;
            jsonParseMessage(doc, text);
            // The message parser must accept the string exactly when sanitizeUtf8 leaves the probe
            // unchanged, which ties its UTF-8 check to the cleaner's.
            EXPECT_EQ(!doc.HasParseError(), sanitizeUtf8(seq) == seq)
                << std::hex << lead << " " << int(b1) << " " << int(b2) << " " << int(b3) << " run " << run;
          }
        }
      }
    }
  }
}

TEST(Write, StringEscapes) {
  JsonDocument doc;
  // The explicit length 14 keeps the NUL and the bytes after it, where a C string would end at the
  // NUL.
  const std::string raw("\xC3\xA9/\x7F\x1F\x01\x00\b\t\n\f\r\"\\", 14);
  const JsonValue value(raw.data(), static_cast<rapidjson::SizeType>(raw.size()), doc.GetAllocator());
  EXPECT_EQ(jsonToString(value), "\"\xC3\xA9/\x7F\\u001F\\u0001\\u0000\\b\\t\\n\\f\\r\\\"\\\\\"");
}

// Each number writes back in the form it was read: doubles keep a point or an exponent, as 1.0 and
// -0.0 show, and integers stay without either.
TEST(Write, NumbersAndScalars) {
  JsonDocument doc;
  jsonParse(doc, "[0.1,1e300,-0.0,2.5e-8,1.0,-5,true,false,null]");
  EXPECT_EQ(jsonToString(doc), "[0.1,1e300,-0.0,2.5e-8,1.0,-5,true,false,null]");
}

// Members appear in the order added; after erasing b the rest keep their order and the re-added b
// goes last.
TEST(Write, MembersKeepOrderAndEraseKeepsTheRest) {
  JsonDocument doc;
  doc.SetObject();
  auto& alloc = doc.GetAllocator();
  jsonAddStringMember(doc, "b", "1", alloc);
  jsonAddMember(doc, "a", JsonValue(2), alloc);
  jsonAddMember(doc, "c", JsonValue(rapidjson::kArrayType), alloc);
  EXPECT_EQ(jsonToString(doc), R"({"b":"1","a":2,"c":[]})");
  doc.EraseMember("b");
  jsonAddStringMember(doc, "b", "again", alloc);
  EXPECT_EQ(jsonToString(doc), R"({"a":2,"c":[],"b":"again"})");
}

// Two million bytes parsed with no limit argument; the writer must give back the same text over a
// million levels, which one nested call per level would need a million stack frames to do.
TEST(Write, MillionNestedArraysWithoutRecursion) {
  const std::string text = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  JsonDocument doc;
  jsonParse(doc, text);
  ASSERT_FALSE(doc.HasParseError());
  EXPECT_EQ(jsonToString(doc), text);
}

// jsonToCleanString keeps the first member of each repeated name at every level and removes
// ill-formed bytes from strings, the bad piece taking the parenthesis with it; the member whose
// name carries a stray high byte does not appear; plain jsonParse accepts such bytes, which is why
// the input parses at all.
TEST(Write, CleanStringKeepsTheFirstOfEachNameAndWellFormedText) {
  JsonDocument doc;
  jsonParse(
      doc,
      "{\"b\":1,\"a\":{\"x\":[\"\xC3(ok\",{\"y\":1,\"y\":2}]},\"b\":2,\"a\xFF\":3,\"\xE2\x82\xAC\":\"\xE2\x82\xAC\"}");
  ASSERT_FALSE(doc.HasParseError());
  EXPECT_EQ(jsonToCleanString(doc), "{\"b\":1,\"a\":{\"x\":[\"ok\",{\"y\":1}]},\"\xE2\x82\xAC\":\"\xE2\x82\xAC\"}");
  // Many members that share names: each name once, in first-seen order.
  std::string many = "{";
  // 5,000 members whose names cycle through 0 to 49, each name 100 times; the first of each has a
  // value equal to its name, so the cleaned object is 0:0 through 49:49.
  for (int i = 0; i < 5000; ++i) many += (i ? ",\"" : "\"") + std::to_string(i % 50) + "\":" + std::to_string(i);
  jsonParse(doc, many + "}");
  std::string expected = "{";
  for (int i = 0; i < 50; ++i) expected += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + std::to_string(i);
  EXPECT_EQ(jsonToCleanString(doc), expected + "}");
}

// Removes every id member of the object itself, three here, but leaves the one nested under b.
TEST(Write, EraseMembersRemovesEveryOneOfTheName) {
  JsonDocument doc;
  jsonParse(doc, R"({"id":1,"a":2,"id":3,"b":{"id":4},"id":5})");
  jsonEraseMembers(doc, "id");
  EXPECT_EQ(jsonToString(doc), R"({"a":2,"b":{"id":4}})");
  // doc["a"] is the number 2, and erasing from a non-object changes nothing.
  jsonEraseMembers(doc["a"], "id");  // not an object: nothing
  EXPECT_EQ(jsonToString(doc), R"({"a":2,"b":{"id":4}})");
}

// jsonFindMember gives nullptr for a null pointer, a missing name, and a value that is not an
// object, even an array whose objects hold the name.
TEST(Access, FindMemberAndStrings) {
  JsonDocument doc;
  jsonParse(doc, R"({"n":5,"s":"text","s":"second","e":"","o":{"k":"v"}})");
  EXPECT_EQ(jsonFindMember(static_cast<const JsonValue*>(nullptr), "n"), nullptr);
  EXPECT_EQ(jsonFindMember(&doc["o"], "n"), nullptr);
  EXPECT_EQ(jsonFindMember(&doc, "missing"), nullptr);
  JsonDocument array;
  jsonParse(array, R"([{"n":1}])");
  EXPECT_EQ(jsonFindMember(&array, "n"), nullptr);

  // Where a name repeats the first value wins; a missing name, a non-string value or a null
  // pointer give an empty string.
  EXPECT_EQ(jsonMemberString(&doc, "s"), "text");  // first of a repeated name
  EXPECT_EQ(jsonMemberString(&doc, "n"), "");
  EXPECT_EQ(jsonMemberString(&doc, "missing"), "");
  EXPECT_EQ(jsonMemberString(nullptr, "s"), "");
  EXPECT_EQ(jsonMemberString(&doc["o"], "k"), "v");
  EXPECT_EQ(jsonStringView(doc["n"]), "");
  // Names compare by length too: neither a prefix nor an extension matches.
  EXPECT_EQ(jsonFindMember(&doc, ""), nullptr);
  // A name with a trailing NUL, length 2, must not match s.
  EXPECT_EQ(jsonFindMember(&doc, std::string_view("s\0", 2)), nullptr);
}

// Empty optional values add nothing; non-empty ones are cleaned, so a\xC3(z becomes az with the
// bad piece removing the parenthesis, and jsonMakeString drops the stray trailing \xFF.
TEST(Access, BuildersCleanValuesAndSkipEmptyOptionals) {
  JsonDocument doc;
  doc.SetObject();
  auto& alloc = doc.GetAllocator();
  jsonAddOptionalStringMember(doc, "skip", "", alloc);
  EXPECT_EQ(jsonToString(doc), "{}");
  jsonAddOptionalStringMember(doc, "t", "a\xC3\x28z", alloc);
  jsonAddMember(doc, "m", jsonMakeString("\xE2\x82\xAC\xFF", alloc), alloc);
  EXPECT_EQ(jsonToString(doc), "{\"t\":\"az\",\"m\":\"\xE2\x82\xAC\"}");
}

// Random messages as a client might send them, each with the value it must
// parse to, built alongside its text.
class MessageMaker {
 public:
  // Holds the allocator by reference; every expected value is allocated there, so its owner must
  // outlive them.
  explicit MessageMaker(JsonAllocator& alloc) : alloc_(alloc) {}

  // {"jsonrpc":"2.0","id":<any id>,"method":"m","params":<any value>}
  std::string message(JsonValue& expected) {
    // Builds the text and the expected value side by side, member for member, so the two describe
    // the same message.
    expected.SetObject();
    std::string text = R"({"jsonrpc":"2.0","id":)";
    JsonValue id;
    // pick(2) is 0 or 1, so ids are numbers or strings with equal chance.
    text += pick(2) ? number(id) : string(id);
    expected.AddMember("jsonrpc", "2.0", alloc_).AddMember("id", id, alloc_);
    JsonValue params;
    text += R"(,"method":"m","params":)" + value(params, 0) + "}";
    expected.AddMember("method", "m", alloc_).AddMember("params", params, alloc_);
    return text;
  }

 private:
  // Uniform in 0 to n-1 from the fixed-seed engine; pick(1) is always 0.
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }

  std::string value(JsonValue& out, int depth) {
    // Up to depth 3 all seven cases are possible, 5 an array and 6 an object; from depth 4 only
    // scalars, so params nest at most five levels, far inside the limit of 64. Numbers take two of
    // the choices.
    switch (pick(depth < 4 ? 7 : 5)) {
      case 0:
        out.SetNull();
        return "null";
      case 1:
        out.SetBool(pick(2) == 1);
        return out.IsTrue() ? "true" : "false";
      case 2:
        return string(out);
      case 3:
      case 4:
        return number(out);
      case 5: {
        out.SetArray();
        std::string text = "[";
        // n is drawn once, 0 to 3 elements, so empty arrays occur too.
        for (unsigned i = 0, n = pick(4); i < n; ++i) {
          JsonValue element;
          text += (i ? "," : "") + value(element, depth + 1);
          out.PushBack(element, alloc_);
        }
        return text + "]";
      }
      default: {
        out.SetObject();
        std::string text = "{";
        for (unsigned i = 0, n = pick(4); i < n; ++i) {
          JsonValue name, member;
          // Names start with k and the index, so members of one object always differ and
          // jsonToCleanString, which keeps only the first of a name, leaves them all in place.
          text += (i ? "," : "") + string(name, "k" + std::to_string(i)) + ":" + value(member, depth + 1);
          out.AddMember(name, member, alloc_);
        }
        return text + "}";
      }
    }
  }

  // Every escape, raw UTF-8 of each length, and a surrogate pair.
  std::string string(JsonValue& out, std::string prefix = "") {
    static const std::pair<const char*, const char*> pieces[] = {{"a", "a"},
                                                                 {"\\\"", "\""},
                                                                 {"\\\\", "\\"},
                                                                 {"\\/", "/"},
                                                                 {"\\b", "\b"},
                                                                 {"\\f", "\f"},
                                                                 {"\\n", "\n"},
                                                                 {"\\r", "\r"},
                                                                 {"\\t", "\t"},
                                                                 {"\\u0000", ""},
                                                                 {"\\u001F", "\x1F"},
                                                                 {"\\u00e9", "\xC3\xA9"},
                                                                 {"\\u20AC", "\xE2\x82\xAC"},
                                                                 {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
                                                                 {"\xC3\xA9", "\xC3\xA9"},
                                                                 {"\xE2\x82\xAC", "\xE2\x82\xAC"},
                                                                 {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                                                                 {"\x7F", "\x7F"},
                                                                 {" ", " "}};
    std::string text = "\"" + prefix, decoded = prefix;
    for (unsigned i = 0, n = pick(6); i < n; ++i) {
      const auto& [raw, value] = pieces[pick(std::size(pieces))];
      text += raw;
      decoded += std::string_view(raw) == "\\u0000" ? std::string(1, '\0') : std::string(value);
    }
    // The explicit length keeps any NUL bytes in the decoded value.
    out.SetString(decoded.data(), static_cast<rapidjson::SizeType>(decoded.size()), alloc_);
    return text + "\"";
  }

  std::string number(JsonValue& out) {
    char text[40];
    // Cases 0 and 1 give integers, cases 2 and 3 doubles, so half the numbers are doubles.
    switch (pick(4)) {
      case 0: {
        // Any 64-bit pattern taken as a signed value, negatives included.
        const auto n = static_cast<int64_t>(random_());
        out.SetInt64(n);
        return std::to_string(n);
      }
      case 1: {
        // One of the three largest unsigned values, all above the signed range, so they must stay
        // unsigned integers.
        const uint64_t n = std::numeric_limits<uint64_t>::max() - pick(3);
        out.SetUint64(n);
        return std::to_string(n);
      }
      default: {
        // Any finite double, written with 17 significant digits, in plain or
        // exponent form.
        double d;
        do {
          // Random bits taken as a double; NaN and infinities are drawn again, since JSON cannot
          // write them.
          const uint64_t bits = random_();
          std::memcpy(&d, &bits, sizeof d);
        } while (!std::isfinite(d));
        // random_() >> 11 keeps 53 bits, and ldexp by -53 scales them into 0 up to below 1, a
        // double with a long fraction.
        if (pick(2)) d = std::ldexp(static_cast<double>(random_() >> 11), -53);  // 0 to 1, many digits
        // Both %.17g and %.16e give 17 significant digits, enough to read back the same double.
        std::snprintf(text, sizeof text, pick(2) ? "%.17g" : "%.16e", d);
        out.SetDouble(d);
        // %g writes integral values without a point, which would read as
        // integers; keep them doubles.
        std::string written = text;
        // For example 5 prints as 5 under %.17g and becomes 5.0, which parses as a double like the
        // value set in out.
        if (written.find_first_of(".eE") == std::string::npos) written += ".0";
        return written;
      }
    }
  }

  JsonAllocator& alloc_;
  // A fixed seed makes every run produce the same 20,000 messages, so a failing one can be
  // reproduced.
  std::mt19937_64 random_{20261217};
};

// What the bridge writes back, from any parse and with either writer,
// parses to the values the client sent.
TEST(Property, WrittenBackParsesToTheSameValues) {
  JsonDocument expectedDoc;
  MessageMaker maker(expectedDoc.GetAllocator());
  for (int i = 0; i < 20'000; ++i) {
    JsonValue expected;
    const std::string text = maker.message(expected);
    SCOPED_TRACE(text);
    JsonDocument parsed;
    // Generated messages nest at most six levels, so a limit of 64 never stops them.
    ASSERT_EQ(jsonParseMessage(parsed, text, 64), JsonParseStatus::Parsed);
    // Checked before any writing, so a parser fault is told apart from a writer fault.
    ASSERT_TRUE(parsed == expected);
    // Both writers' output must parse back to the sent values and, written again with
    // jsonToString, give the same bytes, so each output is stable under a second round trip.
    for (const std::string& written : {jsonToString(parsed), jsonToCleanString(parsed)}) {
      JsonDocument again;
      jsonParseMessage(again, written);
      ASSERT_FALSE(again.HasParseError()) << written;
      ASSERT_TRUE(again == expected) << written;
      ASSERT_EQ(jsonToString(again), written);
    }
    // The id alone, as the bridge keeps it and echoes it in its own replies.
    JsonDocument id;
    // The id alone is written and parsed again and must still equal the one sent.
    jsonParse(id, jsonToString(parsed["id"]));
    ASSERT_TRUE(id == expected["id"]);
  }
}

struct CleanCase {
  const char* name;
  std::string in;
  std::string out;
};

void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class SanitizeTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(SanitizeTest, KeepsWellFormedPieces) { EXPECT_EQ(sanitizeUtf8(GetParam().in), GetParam().out); }

// When a sequence is bad, a lead that announces a longer sequence removes as many bytes as it
// announces, ASCII included, as \xE2\x82ab keeping only b shows; lone continuation bytes and the
// \xF8 lead remove only themselves; NUL and 0x7F are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeTest,
    ::testing::Values(CleanCase{"Ascii", std::string("a\0b\x7F", 4), std::string("a\0b\x7F", 4)},
                      CleanCase{"TruncatedAtEnd", "A\xC3", "A"},
                      CleanCase{"BadPieceSwallowsNextByte",
                                "\xC3"
                                "A",
                                ""},
                      CleanCase{"Overlong", "\xC0\x80z", "z"}, CleanCase{"OverlongC1", "\xC1\xBF", ""},
                      CleanCase{"OverlongThree", "\xE0\x9F\xBF", ""}, CleanCase{"Surrogate", "\xED\xA0\x80", ""},
                      CleanCase{"LastBeforeSurrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
                      CleanCase{"AboveMax", "\xF4\x90\x80\x80", ""},
                      CleanCase{"Max", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                      CleanCase{"OverlongFour", "\xF0\x8F\xBF\xBF", ""},
                      CleanCase{"F5Lead",
                                "\xF5\x80\x80\x80"
                                "a",
                                "a"},
                      CleanCase{"F8LeadIsOneByte",
                                "\xF8"
                                "ab",
                                "ab"},
                      CleanCase{"LoneContinuation", "\x80x\xBF", "x"},
                      CleanCase{"KeepsGoodPieces", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                                "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      CleanCase{"BadThreeSwallowsValidAscii",
                                "\xE2\x82"
                                "ab",
                                "b"},
                      CleanCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<CleanCase>& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace vemo
