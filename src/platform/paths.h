// The bridge's own executable path (set once at start-up, read-only after)
// and the per-user or machine-wide data folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vemo {

// The running executable as the system reports it. Throws std::runtime_error
// "GetModuleFileName failed" when it cannot.
std::filesystem::path platformGetExePath();

// Sets the executable path, falling back to the canonical form of `fallback`
// (the program name as invoked) when the system's answer is unusable. Throws
// std::filesystem::filesystem_error when the fallback cannot be made canonical.
void initExecutablePath(const std::filesystem::path& fallback);
const std::filesystem::path& executablePath();
// The parent folder of the executable path.
std::filesystem::path executableDir();

// The file the system would open for `path`: absolute, with every symbolic
// link resolved. `path` itself when that cannot be had (missing, refused).
std::filesystem::path resolvedPath(const std::filesystem::path& path);

enum class KnownFolder { LocalAppData, ProgramData };
inline constexpr uint32_t kKnownFolderFlagCreate = 32768;      // KF_FLAG_CREATE
inline constexpr uint32_t kKnownFolderFlagDontVerify = 16384;  // KF_FLAG_DONT_VERIFY

// Whether asking for a data folder may create its known folder. LookOnly is
// for callers that must leave the machine as they found it: the path comes
// back whether or not the known folder exists yet.
enum class FolderCreation { Create, LookOnly };

// Empty on failure, after a debugger message.
std::filesystem::path knownFolderPath(KnownFolder folder, uint32_t flags);
// The known folder joined with `name`, or executableDir() when the known
// folder cannot be had. Never creates `name`; creates a missing known folder
// only with FolderCreation::Create.
std::filesystem::path appDataFolder(std::string_view name, bool machineWide,
                                    FolderCreation creation = FolderCreation::Create);

}  // namespace vemo
