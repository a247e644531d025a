// The executable path and the data folders: the fallback rules shared by both
// platforms. The system queries live in paths_posix.cpp and paths_win32.cpp.
#include "platform/paths.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

#include "platform/diagnostics.h"
#include "platform/error_names.h"
#include "platform/paths_testing.h"
#include "platform/platform_internal.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace vemo {

namespace {

// Written once by initExecutablePath before other threads start; read-only
// afterwards, so readers need no lock.
std::filesystem::path g_executablePath;

// The query lives in a function-local static so that it is constructed on first use; while it
// stays empty, the callers below use the system query.
ExePathQuery& exePathQuery() {
  static ExePathQuery query;
  return query;
}

KnownFolderQuery& knownFolderQuery() {
  static KnownFolderQuery query;
  return query;
}

// The HRESULT success value that the known-folder result is compared against.
constexpr int32_t kSOk = 0;

}  // namespace

void setExePathQueryForTesting(ExePathQuery query) { exePathQuery() = std::move(query); }
void setKnownFolderQueryForTesting(KnownFolderQuery query) { knownFolderQuery() = std::move(query); }

void initExecutablePath(const std::filesystem::path& fallback) {
  try {
    g_executablePath = exePathQuery() ? exePathQuery()() : platformGetExePath();
    std::error_code ec;
    const auto status = std::filesystem::status(g_executablePath, ec);
    // Missing is tested before `ec` so that a path that does not exist gets its own message; both
    // throws lead to the fallback below.
    if (status.type() == std::filesystem::file_type::not_found) {
      throw std::runtime_error(
          fmt::format("platformGetExePath returned a non-existing path: '{}'", pathToUtf8(g_executablePath)));
    }
    // filesystem_error derives from std::runtime_error, so this throw is also caught below.
    if (ec) throw std::filesystem::filesystem_error("exists", g_executablePath, ec);
  } catch (const std::runtime_error& e) {
    debugOutput(fmt::format("Failed to initialize executable path, falling back to '{}': {}", pathToUtf8(fallback),
                            sanitizeUtf8(e.what())));
    // canonical throws on failure, and that exception leaves this function.
    g_executablePath = std::filesystem::canonical(fallback);
  }
}

const std::filesystem::path& executablePath() { return g_executablePath; }

// For example, "C:\app\vemo.exe" gives "C:\app".
std::filesystem::path executableDir() { return g_executablePath.parent_path(); }

std::filesystem::path knownFolderPath(KnownFolder folder, uint32_t flags) {
  std::filesystem::path path;
  const int32_t hr =
      knownFolderQuery() ? knownFolderQuery()(folder, flags, path) : detail::queryKnownFolder(folder, flags, path);
  // A success code with an empty path also counts as failure, so every caller gets either a usable
  // path or an empty one.
  if (hr != kSOk || path.empty()) {
    debugOutput(fmt::format("SHGetKnownFolderPath returned {} (dwFlags={})", hresultName(hr), flags));
    return {};
  }
  return path;
}

std::filesystem::path appDataFolder(std::string_view name, bool machineWide, FolderCreation creation) {
  // With LookOnly the flags only ask for the path, whether or not the folder exists, so nothing is
  // created.
  const uint32_t flags = creation == FolderCreation::Create ? kKnownFolderFlagCreate : kKnownFolderFlagDontVerify;
  const auto base = knownFolderPath(machineWide ? KnownFolder::ProgramData : KnownFolder::LocalAppData, flags);
  // The fallback does not append `name`.
  if (base.empty()) return executableDir();
  return base / utf8ToPath(name);
}

}  // namespace vemo
