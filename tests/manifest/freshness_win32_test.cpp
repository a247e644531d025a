// Manifest freshness on Windows: file times through SetFileTime.

#include <gtest/gtest.h>

#include "manifest/freshness_test.h"
#include "platform/win32.h"
#include "support/unique_name.h"

namespace vemo {

void setFileTime(const std::filesystem::path& path, int64_t ticks) {
  ScopedHandle file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &time));
}

// A symbolic link needs a privilege the tests do not have.
void expectAFailedStatusQueryIsReported(const std::filesystem::path&) {}

// Windows has neither FIFOs in the file system nor endless devices to link
// to; a served pipe's name opens, and is refused for what the handle is.
void addFilesThatAreNotRegular(const std::filesystem::path&,
                               std::vector<std::pair<std::filesystem::path, std::string>>& refused) {
  static const std::string name = "\\\\.\\pipe\\" + testing::uniqueName("vemo-manifest-pipe");
  // One instance for each open (a client that went leaves its instance busy).
  static ScopedHandle instances[4];
  for (ScopedHandle& instance : instances) {
    instance.reset(::CreateNamedPipeW(std::wstring(name.begin(), name.end()).c_str(), PIPE_ACCESS_DUPLEX,
                                      PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(instance) << formatLastError("CreateNamedPipeW");
  }
  refused.emplace_back(name, "Cannot open '" + name + "' for reading: it is not a regular file");
}

}  // namespace vemo
