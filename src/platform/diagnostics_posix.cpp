// POSIX debugger output: syslog at debug priority, where a system log viewer
// plays the part of a Windows debug viewer.
#include <syslog.h>

#include <mutex>

#include "platform/platform_internal.h"

namespace vemo::detail {

void writeSystemDebugOutput(const std::string& utf8, const std::u16string& /*wide*/) {
  static std::once_flag opened;
  std::call_once(opened, [] { ::openlog("vemo-mcp", LOG_PID, LOG_USER); });
  ::syslog(LOG_USER | LOG_DEBUG, "%s", utf8.c_str());
}

}  // namespace vemo::detail
