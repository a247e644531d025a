// The few facts a test needs that differ by platform, so that test bodies
// state them by name instead of asking which platform they run on.
#pragma once

#include <filesystem>
#include <string>

namespace vemo::testing {

// Tests run as parallel processes; scratch names carry the process id.
std::string processTag();

// The C run-time writes a line feed as CR LF on Windows (text mode).
extern const char* const kCrtNewline;

// The launcher's reason for an editor found nowhere, as each platform words
// it: the POSIX twin names its own files and PATH.
extern const char* const kEditorNotFound;

// The stand-in program built beside the test executables (tests/manifest).
std::filesystem::path testChildPath();

}  // namespace vemo::testing
