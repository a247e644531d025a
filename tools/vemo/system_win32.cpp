// Win32 side of the editor's system services.
#include "system.h"

#include "platform/win32.h"

#include <algorithm>
#include <cstdlib>

namespace vemo::editor {

uint64_t currentProcessId() { return ::GetCurrentProcessId(); }

void prepareProcess() {}

bool appendToFile(const std::filesystem::path& file, std::string_view bytes) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land at the
  // current end of file atomically, even with other processes appending.
  ScopedHandle handle(::CreateFileW(file.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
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
