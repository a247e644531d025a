// Test seams of the bridge host: checks and lookups that tests cannot steer
// through the system (another user's editor, a stand-in editor program).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vemo {

// Replaces the owner check of openEditorPipe: the function's answer is taken
// instead of the system's. An empty function restores the real check.
void setPipeOwnerCheckForTesting(std::function<bool()> check);

// Makes findEditorExecutable answer with `path` (an empty optional restores
// the real lookup), so launches run a stand-in program.
void setEditorExecutableForTesting(std::optional<std::filesystem::path> path);

// The lookup of findEditorExecutable with the bridge's folder given.
std::filesystem::path findEditorExecutableBeside(const std::filesystem::path& folder);

}  // namespace vemo
