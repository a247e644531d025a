// Who we run as: the user's SID string and the logon session number, from
// which the editor's endpoint name is derived. POSIX: "S-1-22-1-<euid>" and
// /proc/self/sessionid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vemo {

// Empty on failure, after a debugger message.
std::string currentUserSidString();
// Empty on failure, after the debugger message "ProcessIdToSessionId failed (error N)".
std::optional<uint32_t> currentSessionId();

}  // namespace vemo
