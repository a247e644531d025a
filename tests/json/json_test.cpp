// The JSON layer: parser modes, writer output byte for byte, member helpers
// and UTF-8 cleaning.
#include "json/json.h"

#include <gtest/gtest.h>

#include <string>

namespace vemo {
namespace {

using rapidjson::ParseErrorCode;

struct ParseCase {
  const char* name;
  std::string text;
  // Compact text of the parsed value, or empty when the parse must fail.
  std::string plain;
  std::string message;
  ParseErrorCode error = rapidjson::kParseErrorNone;  // expected in every failing mode
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

void expectParse(void (*parse)(JsonDocument&, std::string_view), const ParseCase& c, const std::string& expected,
                 const char* mode) {
  JsonDocument doc;
  parse(doc, c.text);
  if (expected.empty()) {
    EXPECT_TRUE(doc.HasParseError()) << mode;
    EXPECT_TRUE(doc.IsNull()) << mode;
    if (c.error != rapidjson::kParseErrorNone) {
      EXPECT_EQ(doc.GetParseError(), c.error) << mode;
    }
  } else {
    ASSERT_FALSE(doc.HasParseError()) << mode << " error " << doc.GetParseError() << " at " << doc.GetErrorOffset();
    EXPECT_EQ(jsonToString(doc), expected) << mode;
  }
}

TEST_P(ParseTest, BothModes) {
  expectParse(&jsonParse, GetParam(), GetParam().plain, "plain");
  expectParse(&jsonParseMessage, GetParam(), GetParam().message, "message");
}

const std::string kNested100 = std::string(100, '[') + std::string(100, ']');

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
        ParseCase{"PartialMarkEFBB", "\xEF\xBB{}", "", ""},
        ParseCase{"StrayMarkByteBB", "\xBB{}", "", ""},
        ParseCase{"StrayMarkByteBF", "\xBF{}", "", ""},
        ParseCase{"MarkNotAtStart", " \xEF\xBB\xBF{}", "", ""},
        ParseCase{"NulEndsInput", std::string("{\"a\":[1]}\0garbage \\uDC00", 24), "{\"a\":[1]}", "{\"a\":[1]}"},
        ParseCase{"NulInsideString", std::string("\"a\0b\"", 5), "", "", rapidjson::kParseErrorStringMissQuotationMark},
        ParseCase{"IllFormedUtf8", "\"\xC3\x28\"", "\"\xC3\x28\"", "", rapidjson::kParseErrorStringInvalidEncoding},
        ParseCase{"OverlongUtf8", "\"\xC0\x80\"", "\"\xC0\x80\"", ""},
        ParseCase{"EncodedSurrogateUtf8", "\"\xED\xA0\x80\"", "\"\xED\xA0\x80\"", ""},
        ParseCase{"WellFormedUtf8", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
                  "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        ParseCase{"RawTab", "\"a\tb\"", "", ""},
        ParseCase{"EscapedTab", "\"a\\tb\"", "\"a\\tb\"", "\"a\\tb\""},
        ParseCase{"SurrogatePair", "\"\\uD83D\\uDE00\"", "\"\xF0\x9F\x98\x80\"", "\"\xF0\x9F\x98\x80\""},
        ParseCase{"LoneHighSurrogate", "\"\\uD83Dx\"", "", "", rapidjson::kParseErrorStringUnicodeSurrogateInvalid},
        ParseCase{"LoneLowSurrogate", "\"\\uDE00\"", "", "", rapidjson::kParseErrorStringUnicodeSurrogateInvalid},
        ParseCase{"LoneLowSurrogateInName", "{\"\\udfff\":1}", "", "", rapidjson::kParseErrorStringUnicodeSurrogateInvalid},
        ParseCase{"LowAfterPair", "\"\\uD83D\\uDE00\\uDE00\"", "", "", rapidjson::kParseErrorStringUnicodeSurrogateInvalid},
        ParseCase{"EscapedBackslashBeforeU", "\"\\\\uDC00\"", "\"\\\\uDC00\"", "\"\\\\uDC00\""},
        ParseCase{"EscapedNul", "\"a\\u0000b\"", "\"a\\u0000b\"", "\"a\\u0000b\""},
        ParseCase{"TrailingCommaArray", "[1,]", "", ""},
        ParseCase{"TrailingCommaObject", "{\"a\":1,}", "", ""},
        ParseCase{"Comment", "{} // c", "", ""},
        ParseCase{"BlockComment", "/* c */ {}", "", ""},
        ParseCase{"NaN", "NaN", "", ""},
        ParseCase{"Infinity", "[Infinity]", "", ""},
        ParseCase{"NumberTooBig", "1e400", "", "", rapidjson::kParseErrorNumberTooBig},
        ParseCase{"BigIntegersStayIntegers", "[9223372036854775807,-9223372036854775808,18446744073709551615]",
                  "[9223372036854775807,-9223372036854775808,18446744073709551615]",
                  "[9223372036854775807,-9223372036854775808,18446744073709551615]"},
        ParseCase{"Nested100", kNested100, kNested100, kNested100}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(Parse, LoneLowSurrogateIsReportedAtItsEscape) {
  for (const auto& [text, offset] : {std::pair<std::string, size_t>{"[\"x\",\"\\uDC00\"]", 6},
                                     {"\xEF\xBB\xBF[\"x\",\"\\uDC00\"]", 9}}) {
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
    jsonParse(doc, before + "\\\\uDC00\\u00e9\\uD83D\\uDE00\"]");
    EXPECT_FALSE(doc.HasParseError()) << run;
  }
}

TEST(Parse, FailureLeavesNullRootInAReusedDocument) {
  JsonDocument doc;
  jsonParse(doc, "{\"a\":1}");
  ASSERT_TRUE(doc.IsObject());
  jsonParse(doc, "{\"a\":");
  EXPECT_TRUE(doc.HasParseError());
  EXPECT_TRUE(doc.IsNull());
  jsonParse(doc, "[2]");
  EXPECT_FALSE(doc.HasParseError());
  jsonParseMessage(doc, std::string_view());
  EXPECT_EQ(doc.GetParseError(), rapidjson::kParseErrorDocumentEmpty);
  EXPECT_TRUE(doc.IsNull());
  jsonParse(doc, "[2]");
  EXPECT_EQ(jsonToString(doc), "[2]");
}

TEST(Parse, IntegersAreTheOnlyIdNumbers) {
  struct {
    const char* text;
    bool integer;
  } cases[] = {{"0", true},      {"-0", true},  {"-3", true},   {"18446744073709551615", true},
               {"-9223372036854775808", true}, {"18446744073709551616", false},
               {"-9223372036854775809", false}, {"7.5", false}, {"1.0", false}, {"1e2", false},
               {"\"1\"", false}, {"true", false}, {"null", false}};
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
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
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

TEST(Write, EveryByteAtEveryPosition) {
  JsonDocument doc;
  for (int byte = 0; byte < 256; ++byte) {
    for (size_t length = 1; length <= 19; ++length) {
      for (size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(byte);
        if (at + 1 < length) text[at + 1] = '\x7F';
        const JsonValue value(text.data(), static_cast<rapidjson::SizeType>(text.size()), doc.GetAllocator());
        ASSERT_EQ(jsonToString(value), referenceQuoted(text)) << "byte " << byte << " at " << at << " of " << length;
      }
    }
  }
}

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
  for (int lead = 0x80; lead < 0x100; ++lead) {
    for (const unsigned char b1 : edges) {
      for (const unsigned char b2 : edges) {
        for (const unsigned char b3 : edges) {
          for (size_t run : {size_t{0}, size_t{7}, size_t{9}}) {
            std::string seq{static_cast<char>(lead), static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3)};
            // Keep the probe inside one string: bytes that end or break it are not the point here.
            for (char& c : seq) {
              if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') c = 'x';
            }
            std::string text(run + 1, 'a');
            text.front() = '"';
            text.append(seq).push_back('"');
            JsonDocument doc;
            jsonParseMessage(doc, text);
            EXPECT_EQ(!doc.HasParseError(), sanitizeUtf8(seq) == seq) << std::hex << lead << " " << int(b1) << " "
                                                                       << int(b2) << " " << int(b3) << " run " << run;
          }
        }
      }
    }
  }
}

TEST(Write, StringEscapes) {
  JsonDocument doc;
  const std::string raw("\xC3\xA9/\x7F\x1F\x01\x00\b\t\n\f\r\"\\", 14);
  const JsonValue value(raw.data(), static_cast<rapidjson::SizeType>(raw.size()), doc.GetAllocator());
  EXPECT_EQ(jsonToString(value), "\"\xC3\xA9/\x7F\\u001F\\u0001\\u0000\\b\\t\\n\\f\\r\\\"\\\\\"");
}

TEST(Write, NumbersAndScalars) {
  JsonDocument doc;
  jsonParse(doc, "[0.1,1e300,-0.0,2.5e-8,1.0,-5,true,false,null]");
  EXPECT_EQ(jsonToString(doc), "[0.1,1e300,-0.0,2.5e-8,1.0,-5,true,false,null]");
}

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

TEST(Write, MillionNestedArraysWithoutRecursion) {
  const std::string text = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  JsonDocument doc;
  jsonParse(doc, text);
  ASSERT_FALSE(doc.HasParseError());
  EXPECT_EQ(jsonToString(doc), text);
}

TEST(Access, FindMemberAndStrings) {
  JsonDocument doc;
  jsonParse(doc, R"({"n":5,"s":"text","s":"second","e":"","o":{"k":"v"}})");
  EXPECT_EQ(jsonFindMember(static_cast<const JsonValue*>(nullptr), "n"), nullptr);
  EXPECT_EQ(jsonFindMember(&doc["o"], "n"), nullptr);
  EXPECT_EQ(jsonFindMember(&doc, "missing"), nullptr);
  JsonDocument array;
  jsonParse(array, R"([{"n":1}])");
  EXPECT_EQ(jsonFindMember(&array, "n"), nullptr);

  EXPECT_EQ(jsonMemberString(&doc, "s"), "text");  // first of a repeated name
  EXPECT_EQ(jsonMemberString(&doc, "n"), "");
  EXPECT_EQ(jsonMemberString(&doc, "missing"), "");
  EXPECT_EQ(jsonMemberString(nullptr, "s"), "");
  EXPECT_EQ(jsonMemberString(&doc["o"], "k"), "v");
  EXPECT_EQ(jsonStringView(doc["n"]), "");
  // Names compare by length too: neither a prefix nor an extension matches.
  EXPECT_EQ(jsonFindMember(&doc, ""), nullptr);
  EXPECT_EQ(jsonFindMember(&doc, std::string_view("s\0", 2)), nullptr);
}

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

struct CleanCase {
  const char* name;
  std::string in;
  std::string out;
};

void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class SanitizeTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(SanitizeTest, KeepsWellFormedPieces) { EXPECT_EQ(sanitizeUtf8(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeTest,
    ::testing::Values(CleanCase{"Ascii", std::string("a\0b\x7F", 4), std::string("a\0b\x7F", 4)},
                      CleanCase{"TruncatedAtEnd", "A\xC3", "A"},
                      CleanCase{"BadPieceSwallowsNextByte", "\xC3" "A", ""},
                      CleanCase{"Overlong", "\xC0\x80z", "z"},
                      CleanCase{"OverlongC1", "\xC1\xBF", ""},
                      CleanCase{"OverlongThree", "\xE0\x9F\xBF", ""},
                      CleanCase{"Surrogate", "\xED\xA0\x80", ""},
                      CleanCase{"LastBeforeSurrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
                      CleanCase{"AboveMax", "\xF4\x90\x80\x80", ""},
                      CleanCase{"Max", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                      CleanCase{"OverlongFour", "\xF0\x8F\xBF\xBF", ""},
                      CleanCase{"F5Lead", "\xF5\x80\x80\x80" "a", "a"},
                      CleanCase{"F8LeadIsOneByte", "\xF8" "ab", "ab"},
                      CleanCase{"LoneContinuation", "\x80x\xBF", "x"},
                      CleanCase{"KeepsGoodPieces", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      CleanCase{"BadThreeSwallowsValidAscii", "\xE2\x82" "ab", "b"},
                      CleanCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<CleanCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vemo
