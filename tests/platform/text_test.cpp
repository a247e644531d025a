// Text conversion: UTF-8 to UTF-16, its failure report, and path conversions.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <system_error>

#include "platform/debug_sink.h"
#include "platform/text_testing.h"

namespace vemo {
namespace {

using testing::RecordingDebugSink;

TEST(Utf8ToWide, ConvertsWellFormedText) {
  const struct {
    std::string utf8;
    std::u16string wide;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
      // Outside the Basic Multilingual Plane: a surrogate pair.
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8ToWide(c.utf8), c.wide) << c.utf8;
}

TEST(Utf8ToWide, IllFormedInputThrowsAndReportsTheBytes) {
  const struct {
    std::string utf8;
    const char* hex;
  } cases[] = {
      {"\xC3\x28", "C3 28"},
      {"ab\xE2\x82", "61 62 E2 82"},  // cut off at the end
      {"\xED\xA0\x80", "ED A0 80"},   // an encoded surrogate
      {"\xFF", "FF"},
  };
  for (const auto& c : cases) {
    RecordingDebugSink sink;
    const std::string expected =
        std::string("iconv_string failed with code -1 when converting from UTF-8 to UTF-16LE: src=") + c.hex;
    try {
      utf8ToWide(c.utf8);
      ADD_FAILURE() << "no IConvError for " << c.hex;
    } catch (const IConvError& e) {
      EXPECT_EQ(e.what(), expected);
    }
    EXPECT_EQ(sink.messages, std::vector<std::string>{expected});
  }
}

TEST(Utf16ToUtf8, ConvertsExactlyAndKeepsLoneSurrogatesIllFormed) {
  const struct {
    std::u16string wide;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {u"na\u00EFve", "na\xC3\xAFve"},
      {u"\u6D4B\u8BD5", "\xE6\xB5\x8B\xE8\xAF\x95"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      // Unpaired surrogates: at the end, alone, and a high one before a
      // letter. Each keeps its three-byte form, which no UTF-8 check passes.
      {std::u16string{u'a', char16_t(0xD800)}, "a\xED\xA0\x80"},
      {std::u16string{char16_t(0xDFFF)}, "\xED\xBF\xBF"},
      {std::u16string{char16_t(0xDBFF), u'x'}, "\xED\xAF\xBFx"},
  };
  for (const auto& c : cases) {
    const std::string utf8 = utf16ToUtf8(c.wide);
    EXPECT_EQ(utf8, c.utf8) << c.utf8;
    // Well-formed text converts back to the same units; the rest is refused.
    const bool wellFormed = c.utf8.find('\xED') == std::string::npos;
    if (wellFormed) {
      EXPECT_EQ(utf8ToWide(utf8), c.wide) << c.utf8;
    } else {
      RecordingDebugSink quiet;
      EXPECT_THROW(utf8ToWide(utf8), IConvError) << c.utf8;
    }
  }
}

TEST(ConvertText, RefusedEncodingPairThrows) {
  RecordingDebugSink sink;
  const std::string expected =
      "iconv_string failed with code -1 when converting from UTF-8 to NO-SUCH-ENCODING: src=68 69";
  try {
    convertText("hi", "UTF-8", "NO-SUCH-ENCODING");
    ADD_FAILURE() << "no IConvError";
  } catch (const IConvError& e) {
    EXPECT_EQ(e.what(), expected);
  }
  EXPECT_EQ(sink.messages, std::vector<std::string>{expected});
  // An empty source never reaches the library.
  EXPECT_EQ(convertText("", "UTF-8", "NO-SUCH-ENCODING"), "");
}

TEST(ConvertText, FailureWhileReportingAFailureDoesNotNest) {
  // Every conversion fails, so the report of the first failure fails to
  // convert too; that inner report must be dropped, not repeated.
  RecordingDebugSink sink;
  setConversionFailureForTesting(true);
  EXPECT_THROW(utf8ToWide("abc"), IConvError);
  EXPECT_NO_THROW(debugOutput("dropped"));
  setConversionFailureForTesting(false);
  EXPECT_TRUE(sink.messages.empty());
  debugOutput("after");
  EXPECT_EQ(sink.messages, std::vector<std::string>{"after"});
}

TEST(PathConversion, RoundTripsUtf8) {
  const std::string text = "dir/\xC3\xA9t\xC3\xA9/\xE2\x82\xAC.json";
  EXPECT_EQ(pathToUtf8(utf8ToPath(text)), text);
  EXPECT_EQ(pathToUtf8(utf8ToPath("")), "");
}

}  // namespace
}  // namespace vemo
