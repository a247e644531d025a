// Windows: CreateFileW shared for reading, writing and deleting, and
// GetFileType on the handle: only a disk file is read (a folder does not
// open without backup semantics, which are not asked for).

#include "platform/opened_file.h"

#include "platform/platform_internal.h"
#include "platform/win32.h"

#include <system_error>

namespace vemo {

namespace {
HANDLE handleOf(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
}  // namespace

OpenedFile::OpenedFile(const std::filesystem::path& path) {
  detail::runBeforeFileOpen(path);
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  native_ = handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle);
}

OpenedFile::~OpenedFile() {
  if (isOpen()) ::CloseHandle(handleOf(native_));
}

bool OpenedFile::isOpen() const { return native_ != -1; }

OpenedFileKind OpenedFile::kind() const {
  if (!isOpen() || ::GetFileType(handleOf(native_)) != FILE_TYPE_DISK) return OpenedFileKind::Other;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handleOf(native_), &info)) return OpenedFileKind::Other;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? OpenedFileKind::Directory : OpenedFileKind::Regular;
}

std::optional<std::uint64_t> OpenedFile::size() const {
  LARGE_INTEGER size{};
  if (!isOpen() || !::GetFileSizeEx(handleOf(native_), &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t OpenedFile::read(char* data, std::size_t size) {
  DWORD got = 0;
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!::ReadFile(handleOf(native_), data, want, &got, nullptr)) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "ReadFile");
  }
  return got;
}

}  // namespace vemo
