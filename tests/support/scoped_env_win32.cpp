#include <cstdlib>
#include <string>

#include "platform/text.h"
#include "platform/win32.h"
#include "support/scoped_env.h"

namespace vemo::testing {

// Both copies of the environment change: the run-time's, which getenv reads,
// and the process's own block in UTF-16, which the code under test reads and
// children inherit. Only the latter can hold an empty value (_putenv_s takes
// an empty value as "remove") and text outside the ANSI code page, so it is
// written last and exactly.
void setEnv(const char* name, const char* value) {
  ::_putenv_s(name, value != nullptr ? value : "");
  const std::u16string wideName = utf8ToWide(name);
  const std::u16string wideValue = value != nullptr ? utf8ToWide(value) : std::u16string();
  ::SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wideName.c_str()),
                            value != nullptr ? reinterpret_cast<const wchar_t*>(wideValue.c_str()) : nullptr);
}

}  // namespace vemo::testing
