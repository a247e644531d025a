// POSIX file names for messages.
#include "platform/names.h"

namespace vemo {

const PlatformNames platformNames{"vemo", "vemo-mcp", "on PATH", "libvemodll.so"};

}  // namespace vemo
