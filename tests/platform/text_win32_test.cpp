// Paths on Windows hold UTF-16, so the conversion can fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/text.h"

namespace vemo {
namespace {

TEST(PathConversion, WindowsPathsHoldUtf16) { EXPECT_EQ(utf8ToPath("\xC3\xA9").native(), L"\u00E9"); }

TEST(PathConversion, WindowsRefusesIllFormedInput) {
  EXPECT_THROW(utf8ToPath("\xC3\x28"), std::system_error);
  EXPECT_THROW(pathToUtf8(std::filesystem::path(std::wstring(1, wchar_t(0xD800)))), std::system_error);
}

}  // namespace
}  // namespace vemo
