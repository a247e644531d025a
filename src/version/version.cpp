// Text form of the program version.
#include "version/version.h"

namespace vemo {

std::string formatVersion(const VersionInfo& version) {
  // Appended piece by piece: GCC 12 sees a false overlap in "." + string.
  std::string text = std::to_string(version.major);
  text += '.';
  text += std::to_string(version.minor);
  if (version.patch != 0 || version.build != 0) {
    text += '.';
    text += std::to_string(version.patch);
  }
  if (version.build != 0) {
    text += '.';
    text += std::to_string(version.build);
  }
  text += version.suffix;
  return text;
}

const std::string& bridgeVersion() {
  static const std::string text = formatVersion(programVersion);
  return text;
}

}  // namespace vemo
