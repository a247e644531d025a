// Small file helpers for tests that watch a child process write.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace vemo::testing {

// Waits until `path` exists, for at most `limit`.
bool waitForFile(const std::filesystem::path& path, std::chrono::milliseconds limit);

// The whole file as bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace vemo::testing
