// POSIX user identity: the customary SID form of a Unix user, and the audit
// session number standing in for the Remote Desktop session.
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <string>

#include "platform/user.h"

namespace vemo {

std::string currentUserSidString() { return "S-1-22-1-" + std::to_string(::geteuid()); }

std::optional<uint32_t> currentSessionId() {
  // 4294967295 is the kernel's "no session"; it and an unreadable file both
  // count as session 0, so the name is still formed.
  std::ifstream file("/proc/self/sessionid");
  std::string text;
  if (!(file >> text)) return 0u;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value >= 4294967295u) return 0u;
  return static_cast<uint32_t>(value);
}

}  // namespace vemo
