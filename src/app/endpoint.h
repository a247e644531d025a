// The name of the editor's pipe. The editor forms it by the same rule, so the
// constants below are shared by two programs and must never change alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vemo {

// VEMO_MCP_ENDPOINT when it is set and not empty; otherwise the name formed
// from the user's SID string and session number. Empty when no name can be
// formed, after a debugger message. Never throws. Read once at start-up.
std::string resolveEndpoint();

// "\\.\pipe\vemo-mcp-<16 hex digits of endpointHash(sid)>-<session>".
std::string endpointName(std::string_view sidString, uint32_t session);

// The 64-bit hash of the SID string's bytes that makes the name per-user.
uint64_t endpointHash(std::string_view bytes);

}  // namespace vemo
