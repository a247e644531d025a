// POSIX file times from stat(), moved to the Windows epoch and unit.

#include "platform/file_time.h"

#include <sys/stat.h>

namespace vemo {

namespace {

// 100-ns ticks between 1601-01-01 and 1970-01-01, both UTC.
constexpr int64_t unixEpochAsFileTime = 116444736000000000;

}  // namespace

std::optional<FileSizeAndTime> fileSizeAndTime(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const int64_t ticks =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 10000000 + info.st_mtim.tv_nsec / 100 + unixEpochAsFileTime;
  return FileSizeAndTime{static_cast<uint64_t>(info.st_size), ticks};
}

}  // namespace vemo
