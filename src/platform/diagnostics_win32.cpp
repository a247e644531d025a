// Windows debugger output: OutputDebugStringW, seen by an attached debugger
// or a system-wide debug viewer.
#include "platform/platform_internal.h"
#include "platform/win32.h"

namespace vemo::detail {

void writeSystemDebugOutput(const std::string& /*utf8*/, const std::u16string& wide) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  ::OutputDebugStringW(reinterpret_cast<const wchar_t*>(wide.c_str()));
}

}  // namespace vemo::detail
