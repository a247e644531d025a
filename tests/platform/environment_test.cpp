// The environment as UTF-8: a value outside any ANSI code page comes back
// whole on every platform (Windows reads the UTF-16 form).
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "support/scoped_env.h"

namespace vemo {
namespace {

// Sets through the process's own block (UTF-16 on Windows), as a parent
// process would pass it.
using testing::setEnv;

TEST(EnvironmentValue, ReadsUtf8AndTellsUnsetFromEmpty) {
  const char* name = "VEMO_ENVIRONMENT_TEST";
  const struct {
    const char* value;  // null: not set
  } cases[] = {{"na\xC3\xAFve \xE6\xB5\x8B\xE8\xAF\x95 \xF0\x9F\x98\x80"}, {"plain"}, {""}, {nullptr}};
  for (const auto& c : cases) {
    setEnv(name, c.value);
    const std::optional<std::string> value = environmentValue(name);
    if (c.value == nullptr) {
      EXPECT_FALSE(value) << *value;
    } else {
      EXPECT_EQ(value, std::optional<std::string>(c.value));
    }
  }
  // Longer than any first guess at the size.
  const std::string longValue(5000, 'x');
  setEnv(name, longValue.c_str());
  EXPECT_EQ(environmentValue(name), std::optional<std::string>(longValue));
  setEnv(name, nullptr);
}

}  // namespace
}  // namespace vemo
