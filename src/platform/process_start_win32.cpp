// Windows: the C runtime hands the program name in the ANSI code page; the
// file functions may be switched to the OEM one, and the name must be read
// the way they read it.

#include "platform/process_start.h"

#include "platform/win32.h"

#include <cstring>
#include <string>

namespace vemo {

// Closed standard handles already read as ended and write as failed.
void prepareProcess() {}

std::filesystem::path programNameAsPath(const char* argument) {
  if (argument == nullptr || *argument == '\0') return {};
  const UINT codePage = ::AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int length = static_cast<int>(std::strlen(argument));
  const int units = ::MultiByteToWideChar(codePage, 0, argument, length, nullptr, 0);
  if (units <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(codePage, 0, argument, length, wide.data(), units);
  return std::filesystem::path(wide);
}

}  // namespace vemo
