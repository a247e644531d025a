// The environment as UTF-8: a value outside any ANSI code page comes back
// whole on every platform (Windows reads the UTF-16 form).
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include "platform/win32.h"
#endif

namespace vemo {
namespace {

void setVariable(const char* name, const char* utf8) {
#ifdef _WIN32
  // Set through the UTF-16 interface, as a parent process would pass it.
  std::wstring wide;
  if (utf8 != nullptr) {
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    wide.assign(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), units);
  }
  const std::wstring wideName(name, name + std::strlen(name));
  ::SetEnvironmentVariableW(wideName.c_str(), utf8 == nullptr ? nullptr : wide.c_str());
#else
  if (utf8 == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, utf8, 1);
  }
#endif
}

TEST(EnvironmentValue, ReadsUtf8AndTellsUnsetFromEmpty) {
  const char* name = "VEMO_ENVIRONMENT_TEST";
  const struct {
    const char* value;  // null: not set
  } cases[] = {{"na\xC3\xAFve \xE6\xB5\x8B\xE8\xAF\x95 \xF0\x9F\x98\x80"}, {"plain"}, {""}, {nullptr}};
  for (const auto& c : cases) {
    setVariable(name, c.value);
    const std::optional<std::string> value = environmentValue(name);
    if (c.value == nullptr) {
      EXPECT_FALSE(value) << *value;
    } else {
      EXPECT_EQ(value, std::optional<std::string>(c.value));
    }
  }
  // Longer than any first guess at the size.
  const std::string longValue(5000, 'x');
  setVariable(name, longValue.c_str());
  EXPECT_EQ(environmentValue(name), std::optional<std::string>(longValue));
  setVariable(name, nullptr);
}

}  // namespace
}  // namespace vemo
