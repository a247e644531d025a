// The endpoint name: the environment override, or a name derived from who
// and where we run.
#include "app/endpoint.h"

#include <fmt/format.h>

#include <optional>

#include "platform/environment.h"
#include "platform/user.h"

namespace vemo {

uint64_t endpointHash(std::string_view bytes) {
  uint64_t h = 0xC40CAF4C55F71FD3ull;
  for (char c : bytes) {
    // Each byte is widened as a signed value: bytes from 0x80 up become
    // negative. SID strings are ASCII, but the editor hashes the same way.
    h ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)));
    h *= 0xA250DB177DB0A83Bull;
  }
  return h;
}

std::string endpointName(std::string_view sidString, uint32_t session) {
  return fmt::format("\\\\.\\pipe\\vemo-mcp-{:016x}-{}", endpointHash(sidString), session);
}

std::string resolveEndpoint() {
  try {
    // Windows reads the UTF-16 value, so a name outside the ANSI code page
    // arrives whole; one holding a lone surrogate stays ill-formed UTF-8, and
    // the connection refuses it.
    if (std::optional<std::string> value = environmentValue("VEMO_MCP_ENDPOINT"); value && !value->empty()) {
      return std::move(*value);
    }
    const std::string sid = currentUserSidString();
    if (sid.empty()) return {};
    const auto session = currentSessionId();
    if (!session) return {};
    return endpointName(sid, *session);
  } catch (const std::exception&) {
    // Only allocation can throw here; the caller treats an empty name as
    // "cannot determine the endpoint".
    return {};
  }
}

}  // namespace vemo
