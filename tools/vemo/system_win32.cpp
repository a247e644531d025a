// Win32 side of the editor's system services.
#include "system.h"

#include "platform/text.h"
#include "platform/win32.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>

namespace vemo::editor {
namespace {

std::string wideToUtf8(const wchar_t* text, int length) {
  if (length == 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring toWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

}  // namespace

std::optional<std::string> environmentValue(const char* name) {
  const std::wstring wideName = toWide(name);
  const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) {
    // Zero is both "not set" and "set to the empty string".
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  return wideToUtf8(value.data(), static_cast<int>(length));
}

std::vector<std::string> commandLineArguments(int, char**) {
  // The C runtime's narrow argv went through the ANSI code page; the wide
  // command line is what the bridge actually passed to CreateProcessW.
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(wideToUtf8(argv[i], static_cast<int>(wcslen(argv[i]))));
  ::LocalFree(argv);
  return args;
}

uint64_t currentProcessId() { return ::GetCurrentProcessId(); }

void prepareProcess() {}

bool appendToFile(const std::filesystem::path& file, std::string_view bytes) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land at the
  // current end of file atomically, even with other processes appending.
  ScopedHandle handle(::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return false;
  while (!bytes.empty()) {
    // One write for the whole line keeps it together in a shared log.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size(), 0x7FFFFFFF));
    DWORD written = 0;
    if (!::WriteFile(handle.get(), bytes.data(), piece, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  error = formatLastError("MoveFileExW");
  return false;
}

void exitNow(int code) { ::ExitProcess(static_cast<UINT>(code)); }

void dieAbruptly(int code) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  std::abort();  // not reached
}

}  // namespace vemo::editor
