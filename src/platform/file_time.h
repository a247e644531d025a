// A file's size and last-write time as the system keeps them, the time in
// the one unit both programs agree on: 100-ns ticks since 1601-01-01 UTC (a
// Windows file time), exact on either system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vemo {

struct FileSizeAndTime {
  uint64_t size = 0;
  int64_t lastWrite = 0;  // 100-ns ticks since 1601-01-01 UTC
};

// The file's size and last-write time, links followed; empty when either
// cannot be read.
std::optional<FileSizeAndTime> fileSizeAndTime(const std::filesystem::path& path);

}  // namespace vemo
