// Windows arguments and environment, read in their UTF-16 forms.
#include "platform/environment.h"

#include "platform/text.h"
#include "platform/win32.h"

#include <shellapi.h>

#include <cwchar>

namespace vemo {

namespace {

std::string fromWide(const wchar_t* text, std::size_t length) {
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

}  // namespace

std::vector<std::string> programArguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    // Out of memory, in practice: the narrow arguments are still better
    // than none.
    for (int index = 1; index < argc; ++index) {
      if (argv[index] != nullptr) args.emplace_back(argv[index]);
    }
    return args;
  }
  for (int index = 1; index < count; ++index) args.push_back(fromWide(wide[index], std::wcslen(wide[index])));
  ::LocalFree(wide);
  return args;
}

std::optional<std::string> environmentValue(std::string_view name) {
  // The name is ours and ASCII; one unit per byte.
  std::wstring wideName(name.begin(), name.end());
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD got = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (got == 0) {
      // Zero is both "not set" and "set to the empty string".
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small: `got` is the size needed, the terminating zero included.
    if (got >= value.size()) {
      value.assign(got, L'\0');
      continue;
    }
    return fromWide(value.data(), got);
  }
}

}  // namespace vemo
