// POSIX executable path (/proc/self/exe) and data folders (the XDG data home
// for LocalAppData, /var/lib for ProgramData).
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <memory>

#include "platform/paths.h"
#include "platform/platform_internal.h"

namespace vemo {

namespace {

constexpr size_t kPathBufferSize = 32768;

constexpr int32_t kSOk = 0;
constexpr int32_t kEFail = static_cast<int32_t>(0x80004005);
constexpr int32_t kEAccessDenied = static_cast<int32_t>(0x80070005);
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) and (ERROR_DIRECTORY): what Windows
// answers for a missing folder without KF_FLAG_CREATE, and for a file in the
// folder's place.
constexpr int32_t kFileNotFound = static_cast<int32_t>(0x80070002);
constexpr int32_t kNotADirectory = static_cast<int32_t>(0x8007010B);

bool isAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }

}  // namespace

std::filesystem::path platformGetExePath() {
  // Left uninitialised: only the pages readlink writes are touched, which
  // at start-up saves a page fault for each of the others.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kPathBufferSize);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.get(), kPathBufferSize);
  // A full buffer may mean a cut-off path, as with GetModuleFileNameW.
  if (n <= 0 || static_cast<size_t>(n) >= kPathBufferSize) throw std::runtime_error("GetModuleFileName failed");
  return std::filesystem::path(std::string(buffer.get(), static_cast<size_t>(n)));
}

std::filesystem::path resolvedPath(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  return ec ? path : resolved;
}

namespace detail {

int32_t queryKnownFolder(KnownFolder folder, uint32_t flags, std::filesystem::path& path) {
  std::filesystem::path candidate;
  if (folder == KnownFolder::ProgramData) {
    candidate = "/var/lib";
  } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); isAbsolute(xdg)) {
    candidate = xdg;
  } else if (const char* home = std::getenv("HOME"); isAbsolute(home)) {
    candidate = std::filesystem::path(home) / ".local" / "share";
  } else {
    return kEFail;
  }

  // KF_FLAG_DONT_VERIFY: the path as it would be, existing or not.
  if ((flags & kKnownFolderFlagDontVerify) != 0) {
    path = std::move(candidate);
    return kSOk;
  }
  std::error_code ec;
  const auto status = std::filesystem::status(candidate, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    if ((flags & kKnownFolderFlagCreate) == 0) return kFileNotFound;
    std::filesystem::create_directories(candidate, ec);
    if (ec) return ec == std::errc::permission_denied ? kEAccessDenied : kEFail;
  } else if (ec) {
    return ec == std::errc::permission_denied ? kEAccessDenied : kEFail;
  } else if (!std::filesystem::is_directory(status)) {
    return kNotADirectory;
  }
  path = std::move(candidate);
  return kSOk;
}

}  // namespace detail

}  // namespace vemo
