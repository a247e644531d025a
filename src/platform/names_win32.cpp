// Windows file names for messages.
#include "platform/names.h"

namespace vemo {

const PlatformNames platformNames{"vemo.exe", "vemo-mcp.exe", "as installed", "libvemodll.dll"};

}  // namespace vemo
