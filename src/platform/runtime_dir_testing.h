// Test seam for runtime_dir.h: moves the fallback runtime directory
// (/tmp/vemo-mcp-<euid>) under another folder, so tests can spoil its owner
// or mode without touching the one real programs share.
#pragma once

#include <filesystem>

namespace vemo {

// The fallback becomes <base>/vemo-mcp-<euid>; an empty path restores /tmp.
void setRuntimeDirBaseForTesting(std::filesystem::path base);

}  // namespace vemo
