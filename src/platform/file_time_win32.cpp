// Windows file times, read from the file's own information.

#include "platform/file_time.h"

#include "platform/win32.h"

namespace vemo {

std::optional<FileSizeAndTime> fileSizeAndTime(const std::filesystem::path& path) {
  // The standard library of this tool chain keeps only whole seconds of the
  // last-write time; the editor writes the full 100-ns file time, so it is
  // read here as the system keeps it (links followed, as opening does).
  ScopedHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const int64_t time = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                            info.ftLastWriteTime.dwLowDateTime);
  return FileSizeAndTime{size, time};
}

}  // namespace vemo
