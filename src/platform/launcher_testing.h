// Test seams of the launcher: a stand-in editor program, and the lookup
// beside a folder the tests choose instead of the bridge's own.
#pragma once

#include <filesystem>
#include <optional>

namespace vemo {

// Makes findEditorExecutable answer with `path` (an empty optional restores
// the real lookup), so launches run a stand-in program.
void setEditorExecutableForTesting(std::optional<std::filesystem::path> path);

// The lookup of findEditorExecutable with the bridge's folder given.
std::filesystem::path findEditorExecutableBeside(const std::filesystem::path& folder);

}  // namespace vemo
