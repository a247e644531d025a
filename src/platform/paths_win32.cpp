// Windows executable path (GetModuleFileNameW) and known folders
// (SHGetKnownFolderPath).
#include "platform/win32.h"
// After win32.h, which fixes the macros <windows.h> is read with.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <stdexcept>
#include <vector>

#include "platform/paths.h"
#include "platform/platform_internal.h"

namespace vemo {

namespace {
constexpr DWORD kPathBufferSize = 32768;
}  // namespace

std::filesystem::path platformGetExePath() {
  std::vector<wchar_t> buffer(kPathBufferSize);
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), kPathBufferSize);
  // A full buffer means the path was cut off.
  if (n == 0 || n >= kPathBufferSize) throw std::runtime_error("GetModuleFileName failed");
  return std::filesystem::path(std::wstring(buffer.data(), n));
}

std::filesystem::path resolvedPath(const std::filesystem::path& path) {
  // Opening follows every link (and junction) to the file itself; the
  // system then names what it opened. No access is asked for, so a file
  // that may not be read still resolves.
  ScopedHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return path;
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetFinalPathNameByHandleW(file.get(), name.data(), static_cast<DWORD>(name.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got == 0) return path;
    // Too small: `got` is the size needed, the terminating zero included.
    if (got >= name.size()) {
      name.assign(got, L'\0');
      continue;
    }
    name.resize(got);
    break;
  }
  // The answer comes in the long-path form: "\\?\C:\..." or
  // "\\?\UNC\server\share\...". Shown and compared as a user would write it.
  constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
  constexpr std::wstring_view local = L"\\\\?\\";
  if (name.compare(0, unc.size(), unc) == 0) return std::filesystem::path(L"\\\\" + name.substr(unc.size()));
  if (name.compare(0, local.size(), local) == 0) return std::filesystem::path(name.substr(local.size()));
  return std::filesystem::path(name);
}

namespace detail {

int32_t queryKnownFolder(KnownFolder folder, uint32_t flags, std::filesystem::path& path) {
  const KNOWNFOLDERID& id = folder == KnownFolder::ProgramData ? FOLDERID_ProgramData : FOLDERID_LocalAppData;
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, static_cast<DWORD>(flags), nullptr, &raw);
  if (hr == S_OK && raw != nullptr) path = std::filesystem::path(std::wstring(raw));
  // The buffer is ours to free even when the call failed.
  ::CoTaskMemFree(raw);
  return static_cast<int32_t>(hr);
}

}  // namespace detail

}  // namespace vemo
