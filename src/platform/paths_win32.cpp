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
