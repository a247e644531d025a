// POSIX only: where the stand-ins for Windows named pipes live. A pipe name
// "\\.\pipe\NAME" becomes the Unix socket <runtime dir>/NAME. Both the bridge
// and the reference editor map names through here, so they always agree.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace vemo {

// $XDG_RUNTIME_DIR when it is an absolute path to an existing directory, else
// /tmp/vemo-mcp-<euid>, created with mode 0700 when missing. The latter is
// refused unless it is a directory (not a link) owned by the effective uid and
// not writable by group or others, since whoever controls it controls which
// process answers on our sockets. Empty with `error` set on refusal. With
// FolderCreation::LookOnly a missing fallback is not created: empty, with
// `error` saying it does not exist.
std::optional<std::filesystem::path> runtimeDirectory(std::string& error,
                                                      FolderCreation creation = FolderCreation::Create);

// The socket path for an endpoint name: "\\.\pipe\NAME" maps to
// <runtime dir>/NAME, anything else is a socket path used as it stands. Empty
// with `error` set when the runtime directory is refused or the path does not
// fit in a sockaddr_un (a longer one would be silently cut short).
// `creation` goes to runtimeDirectory.
std::optional<std::filesystem::path> endpointSocketPath(std::string_view endpoint, std::string& error,
                                                        FolderCreation creation = FolderCreation::Create);

}  // namespace vemo
