// The program's version record and its text form, generated from the build's
// one version. The hello sends the text to the editor, and the manifest check
// compares it with the manifest's "version"; a leaf, so both may use it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vemo_version.h"  // generated from project(VERSION)

namespace vemo {

struct VersionInfo {
  int32_t major;
  int32_t minor;
  int32_t patch;
  int32_t build;
  std::string_view suffix;
};

inline constexpr VersionInfo programVersion{VEMO_VERSION_MAJOR, VEMO_VERSION_MINOR, VEMO_VERSION_PATCH,
                                            VEMO_VERSION_BUILD, ""};

// "major.minor", then ".patch" when patch or build is non-zero, then ".build"
// when build is non-zero, then the suffix as it stands.
std::string formatVersion(const VersionInfo& version);

// The text of programVersion, built once (thread-safe) and kept for the life
// of the process.
const std::string& bridgeVersion();

}  // namespace vemo
