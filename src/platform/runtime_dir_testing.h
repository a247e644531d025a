// Test seam for runtime_dir.h: an environment variable, so that it reaches
// the bridge and editor processes a test starts as well as the test itself.
//
// VEMO_MCP_TEST_RUNTIME_ROOT, when set to an absolute path R, moves the two
// system folders of the rule under R: /run/user/<euid> becomes
// R/run/user/<euid> and /tmp/vemo-mcp-<euid> becomes R/tmp/vemo-mcp-<euid>.
// Tests can then stage or spoil either without touching (or depending on)
// the ones real programs share. It is for tests only; it opens nothing new,
// since whoever sets a process's environment can already name any folder
// through XDG_RUNTIME_DIR, and the moved folders pass the same checks.
#pragma once

namespace vemo {

inline constexpr const char* runtimeRootTestVariable = "VEMO_MCP_TEST_RUNTIME_ROOT";

}  // namespace vemo
