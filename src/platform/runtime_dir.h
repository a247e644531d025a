// POSIX only: where the stand-ins for Windows named pipes live. A pipe name
// "\\.\pipe\NAME" becomes the Unix socket <runtime dir>/NAME. Both the bridge
// and the reference editor map names through here, so they always agree.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace vemo {

// Which step of the rule named the runtime directory.
enum class RuntimeDirRule {
  XdgRuntimeDir,  // $XDG_RUNTIME_DIR, an absolute path to an existing directory
  SessionFolder,  // /run/user/<euid>: hosts drop XDG_RUNTIME_DIR, the session's folder stays
  PrivateFolder,  // /tmp/vemo-mcp-<euid>, ours alone
};

enum class RuntimeDirState {
  Usable,
  Missing,  // the private folder does not exist and was only looked for
  Refused,  // not usable, or it could not be created: `error` says why
};

// The runtime directory and how it was come to.
struct RuntimeDirChoice {
  std::filesystem::path dir;  // what the rule named, usable or not
  RuntimeDirRule rule = RuntimeDirRule::PrivateFolder;
  RuntimeDirState state = RuntimeDirState::Refused;
  std::string error;
  // Why each earlier step was passed over, in order (for the set-up check).
  std::vector<std::string> passedOver;
};

// $XDG_RUNTIME_DIR when it is an absolute path to an existing directory;
// else /run/user/<euid> when that is a directory (not a link) owned by the
// effective uid and not writable by group or others; else
// /tmp/vemo-mcp-<euid>, created with mode 0700 when missing and refused
// unless it passes the same checks, since whoever controls the folder
// controls which process answers on our sockets. FolderCreation::LookOnly
// creates nothing: a missing private folder is RuntimeDirState::Missing.
RuntimeDirChoice chooseRuntimeDirectory(FolderCreation creation = FolderCreation::Create);

// The directory of a usable choice; empty with `error` set otherwise (a
// missing private folder, when only looking, says it does not exist).
std::optional<std::filesystem::path> runtimeDirectory(std::string& error,
                                                      FolderCreation creation = FolderCreation::Create);

enum class SocketPathState {
  Usable,
  FolderMissing,  // the runtime directory is yet to be created (LookOnly)
  FolderRefused,  // the runtime directory cannot be used
  TooLong,        // the path does not fit in a sockaddr_un (it would be cut short)
};

// Where an endpoint's socket is: "\\.\pipe\NAME" maps to <runtime dir>/NAME,
// anything else is a socket path used as it stands. `path` is filled unless
// the runtime directory is refused; `runtime` only for pipe names.
struct SocketPlace {
  std::filesystem::path path;
  SocketPathState state = SocketPathState::Usable;
  std::string error;  // when not Usable
  std::optional<RuntimeDirChoice> runtime;
};
SocketPlace locateEndpointSocket(std::string_view endpoint, FolderCreation creation = FolderCreation::Create);

// The path of a usable place; empty with `error` set otherwise.
std::optional<std::filesystem::path> endpointSocketPath(std::string_view endpoint, std::string& error,
                                                        FolderCreation creation = FolderCreation::Create);

}  // namespace vemo
