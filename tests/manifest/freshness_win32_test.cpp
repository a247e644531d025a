// Manifest freshness on Windows: file times through SetFileTime.

#include <gtest/gtest.h>

#include "manifest/freshness_test.h"
#include "platform/win32.h"

namespace vemo {

void setFileTime(const std::filesystem::path& path, int64_t ticks) {
  ScopedHandle file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &time));
}

// A symbolic link needs a privilege the tests do not have.
void expectAFailedStatusQueryIsReported(const std::filesystem::path&) {}

// Windows has neither FIFOs in the file system nor endless devices to link to.
void addFilesThatAreNotRegular(const std::filesystem::path&,
                               std::vector<std::pair<std::filesystem::path, std::string>>&) {}

}  // namespace vemo
