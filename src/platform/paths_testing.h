// Test seams for paths.h: stand in for the system's answers so that the
// fallbacks can be exercised where the system would not fail on its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/paths.h"

namespace vemo {

// Replaces platformGetExePath inside initExecutablePath. An empty function
// restores the system query.
using ExePathQuery = std::function<std::filesystem::path()>;
void setExePathQueryForTesting(ExePathQuery query);

// Replaces the system's known-folder query inside knownFolderPath: returns an
// HRESULT and fills `path` on success. An empty function restores the system.
using KnownFolderQuery = std::function<int32_t(KnownFolder folder, uint32_t flags, std::filesystem::path& path)>;
void setKnownFolderQueryForTesting(KnownFolderQuery query);

}  // namespace vemo
