/*
 * Windows values of the same facts: _getpid for the tag, CR LF as the CRT writes it, and the child
 * program with its .exe suffix.
 */
#include <process.h>

#include "platform/paths.h"
#include "support/platform.h"

namespace vemo::testing {

std::string processTag() { return std::to_string(::_getpid()); }

const char* const kCrtNewline = "\r\n";

const char* const kEditorNotFound = "VEMO (vemo.exe) was found neither next to vemo-mcp.exe nor as installed";

std::filesystem::path testChildPath() { return platformGetExePath().parent_path() / "vemo_test_child.exe"; }

}  // namespace vemo::testing
