// Where POSIX sockets standing in for named pipes live, and how a pipe name
// maps onto one.
#include "platform/runtime_dir.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>

#include "platform/runtime_dir_testing.h"
#include "platform/system_failure.h"

namespace vemo {

namespace {

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";

std::filesystem::path& fallbackBase() {
  static std::filesystem::path base = "/tmp";
  return base;
}

}  // namespace

void setRuntimeDirBaseForTesting(std::filesystem::path base) {
  fallbackBase() = base.empty() ? std::filesystem::path("/tmp") : std::move(base);
}

std::optional<std::filesystem::path> runtimeDirectory(std::string& error, FolderCreation creation) {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') {
    struct stat st {};
    if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return std::filesystem::path(xdg);
  }

  const uid_t euid = ::geteuid();
  const std::string dir = (fallbackBase() / fmt::format("vemo-mcp-{}", euid)).native();
  if (creation == FolderCreation::LookOnly) {
    // Nothing is made; whatever is there must pass the checks below.
  } else if (::mkdir(dir.c_str(), 0700) == 0) {
    // mkdir's mode passes through the umask, which may take the owner's own
    // rights away; the directory is only useful as exactly 0700.
    if (::chmod(dir.c_str(), 0700) != 0) {
      error = fmt::format("cannot use the runtime directory '{}': {}", dir, formatSystemFailure("chmod", errno));
      return std::nullopt;
    }
  } else if (errno != EEXIST) {
    error = fmt::format("cannot create the runtime directory '{}': {}", dir, formatSystemFailure("mkdir", errno));
    return std::nullopt;
  }

  // lstat: a link in /tmp could point anywhere, whoever made it.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT && creation == FolderCreation::LookOnly) {
      error = fmt::format("the runtime directory '{}' does not exist", dir);
      return std::nullopt;
    }
    error = fmt::format("cannot use the runtime directory '{}': {}", dir, formatSystemFailure("lstat", errno));
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = fmt::format("refusing the runtime directory '{}': it is not a directory", dir);
    return std::nullopt;
  }
  if (st.st_uid != euid) {
    error =
        fmt::format("refusing the runtime directory '{}': it is owned by uid {}, not by uid {}", dir, st.st_uid, euid);
    return std::nullopt;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = fmt::format("refusing the runtime directory '{}': it is writable by group or others (mode {:04o})", dir,
                        st.st_mode & 07777);
    return std::nullopt;
  }
  return std::filesystem::path(dir);
}

std::optional<std::filesystem::path> endpointSocketPath(std::string_view endpoint, std::string& error,
                                                        FolderCreation creation) {
  std::filesystem::path path;
  if (endpoint.substr(0, kPipePrefix.size()) == kPipePrefix) {
    auto dir = runtimeDirectory(error, creation);
    if (!dir) return std::nullopt;
    path = *dir / std::string(endpoint.substr(kPipePrefix.size()));
  } else {
    path = std::string(endpoint);
  }
  constexpr size_t kMaxPath = sizeof(sockaddr_un::sun_path) - 1;
  if (path.native().size() > kMaxPath) {
    error = fmt::format("the socket path '{}' is too long ({} bytes, at most {})", path.native(), path.native().size(),
                        kMaxPath);
    return std::nullopt;
  }
  return path;
}

}  // namespace vemo
