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

// "/" normally; the test seam's root when it is set to an absolute path.
std::filesystem::path systemRoot() {
  const char* root = std::getenv(runtimeRootTestVariable);
  return root != nullptr && root[0] == '/' ? std::filesystem::path(root) : std::filesystem::path("/");
}

// Why a folder found by lstat cannot hold our sockets; empty when it can.
// lstat: a link could point anywhere, whoever made it.
std::string whyNotPrivate(const struct stat& st, uid_t euid) {
  if (!S_ISDIR(st.st_mode)) return "it is not a directory";
  if (st.st_uid != euid) return fmt::format("it is owned by uid {}, not by uid {}", st.st_uid, euid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fmt::format("it is writable by group or others (mode {:04o})", st.st_mode & 07777);
  }
  return {};
}

// The first step: the variable as the session set it, trusted as it stands.
bool takeXdgRuntimeDir(RuntimeDirChoice& choice) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg == nullptr || xdg[0] == '\0') {
    choice.passedOver.emplace_back("XDG_RUNTIME_DIR is not set");
    return false;
  }
  if (xdg[0] != '/') {
    choice.passedOver.push_back(fmt::format("XDG_RUNTIME_DIR '{}' is not an absolute path", xdg));
    return false;
  }
  struct stat st {};
  if (::stat(xdg, &st) != 0 || !S_ISDIR(st.st_mode)) {
    choice.passedOver.push_back(fmt::format("XDG_RUNTIME_DIR '{}' is not an existing directory", xdg));
    return false;
  }
  choice.dir = xdg;
  choice.rule = RuntimeDirRule::XdgRuntimeDir;
  choice.state = RuntimeDirState::Usable;
  return true;
}

// The second step: the folder the session's login made for this user, which
// a host's reduced environment no longer names but which is still there.
// Never created: it is the system's to make.
bool takeSessionFolder(RuntimeDirChoice& choice, uid_t euid) {
  const std::filesystem::path dir = systemRoot() / "run" / "user" / fmt::format("{}", euid);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    const int code = errno;
    choice.passedOver.push_back(code == ENOENT
                                    ? fmt::format("'{}' does not exist", dir.native())
                                    : fmt::format("'{}': {}", dir.native(), formatSystemFailure("lstat", code)));
    return false;
  }
  if (std::string why = whyNotPrivate(st, euid); !why.empty()) {
    choice.passedOver.push_back(fmt::format("'{}': {}", dir.native(), why));
    return false;
  }
  choice.dir = dir;
  choice.rule = RuntimeDirRule::SessionFolder;
  choice.state = RuntimeDirState::Usable;
  return true;
}

void takePrivateFolder(RuntimeDirChoice& choice, uid_t euid, FolderCreation creation) {
  choice.rule = RuntimeDirRule::PrivateFolder;
  choice.dir = systemRoot() / "tmp" / fmt::format("vemo-mcp-{}", euid);
  const std::string& dir = choice.dir.native();
  choice.state = RuntimeDirState::Refused;
  if (creation == FolderCreation::LookOnly) {
    // Nothing is made; whatever is there must pass the checks below.
  } else if (::mkdir(dir.c_str(), 0700) == 0) {
    // mkdir's mode passes through the umask, which may take the owner's own
    // rights away; the directory is only useful as exactly 0700.
    if (::chmod(dir.c_str(), 0700) != 0) {
      choice.error = fmt::format("cannot use the runtime directory '{}': {}", dir, formatSystemFailure("chmod", errno));
      return;
    }
  } else if (errno != EEXIST) {
    choice.error =
        fmt::format("cannot create the runtime directory '{}': {}", dir, formatSystemFailure("mkdir", errno));
    return;
  }

  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT && creation == FolderCreation::LookOnly) {
      choice.state = RuntimeDirState::Missing;
      choice.error = fmt::format("the runtime directory '{}' does not exist", dir);
      return;
    }
    choice.error = fmt::format("cannot use the runtime directory '{}': {}", dir, formatSystemFailure("lstat", errno));
    return;
  }
  if (std::string why = whyNotPrivate(st, euid); !why.empty()) {
    choice.error = fmt::format("refusing the runtime directory '{}': {}", dir, why);
    return;
  }
  choice.state = RuntimeDirState::Usable;
}

}  // namespace

RuntimeDirChoice chooseRuntimeDirectory(FolderCreation creation) {
  RuntimeDirChoice choice;
  const uid_t euid = ::geteuid();
  if (!takeXdgRuntimeDir(choice) && !takeSessionFolder(choice, euid)) takePrivateFolder(choice, euid, creation);
  return choice;
}

std::optional<std::filesystem::path> runtimeDirectory(std::string& error, FolderCreation creation) {
  RuntimeDirChoice choice = chooseRuntimeDirectory(creation);
  if (choice.state != RuntimeDirState::Usable) {
    error = std::move(choice.error);
    return std::nullopt;
  }
  return std::move(choice.dir);
}

SocketPlace locateEndpointSocket(std::string_view endpoint, FolderCreation creation) {
  SocketPlace place;
  if (endpoint.substr(0, kPipePrefix.size()) == kPipePrefix) {
    place.runtime = chooseRuntimeDirectory(creation);
    if (place.runtime->state == RuntimeDirState::Refused) {
      place.state = SocketPathState::FolderRefused;
      place.error = place.runtime->error;
      return place;
    }
    place.path = place.runtime->dir / std::string(endpoint.substr(kPipePrefix.size()));
    if (place.runtime->state == RuntimeDirState::Missing) {
      place.state = SocketPathState::FolderMissing;
      place.error = place.runtime->error;
    }
  } else {
    place.path = std::string(endpoint);
  }
  // Too long is final: not even creating the folder would cure it.
  constexpr size_t kMaxPath = sizeof(sockaddr_un::sun_path) - 1;
  if (const std::string& text = place.path.native(); text.size() > kMaxPath) {
    place.state = SocketPathState::TooLong;
    place.error = fmt::format("the socket path '{}' is too long ({} bytes, at most {})", text, text.size(), kMaxPath);
  }
  return place;
}

std::optional<std::filesystem::path> endpointSocketPath(std::string_view endpoint, std::string& error,
                                                        FolderCreation creation) {
  SocketPlace place = locateEndpointSocket(endpoint, creation);
  if (place.state != SocketPathState::Usable) {
    error = std::move(place.error);
    return std::nullopt;
  }
  return std::move(place.path);
}

}  // namespace vemo
