/*
 * POSIX values of the per-platform test facts: the pid as the name tag, a bare line feed, the
 * launcher's not-found text, and the child program with no suffix.
 */
#include <unistd.h>

#include "platform/paths.h"
#include "support/platform.h"

namespace vemo::testing {

std::string processTag() { return std::to_string(::getpid()); }

const char* const kCrtNewline = "\n";

const char* const kEditorNotFound = "VEMO (vemo) was found neither next to vemo-mcp nor on PATH";

std::filesystem::path testChildPath() { return platformGetExePath().parent_path() / "vemo_test_child"; }

}  // namespace vemo::testing
