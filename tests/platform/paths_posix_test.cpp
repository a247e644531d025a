// The data folders on POSIX: XDG_DATA_HOME, then HOME, then the
// executable's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/debug_sink.h"
#include "platform/paths_test.h"
#include "platform/text.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace vemo {

// On POSIX the folder directly under a root is /tmp and that root is "/", so an executable path of
// "/tmp" must give "/" as its directory rather than an empty path.
std::pair<std::filesystem::path, std::filesystem::path> folderDirectlyUnderRoot() { return {"/tmp", "/"}; }

// POSIX paths are bytes: any name is taken as it stands.
void expectIllFormedNamesRefused() {}

namespace {

namespace fs = std::filesystem;
using testing::RecordingDebugSink;
using testing::ScopedEnv;
using testing::ScratchDir;

// Each case calls appDataFolder twice: first with LookOnly, which returns base/"vemo" without
// creating the base, then with creation, which creates the base but not "vemo". A relative
// XDG_DATA_HOME such as "rel/data" falls through to HOME/.local/share, just as an unset one does.
TEST_F(PathsTest, PosixLocalAppDataFollowsXdgThenHome) {
  ScratchDir dir;
  const std::string xdg = (dir.path() / "xdg" / "data").native();
  const std::string home = (dir.path() / "home").native();
  const struct {
    const char* name;
    const char* xdg;
    const char* home;
    fs::path expected;
  } cases[] = {
      {"absolute XDG_DATA_HOME", xdg.c_str(), home.c_str(), xdg},
      {"relative XDG_DATA_HOME is ignored", "rel/data", home.c_str(), fs::path(home) / ".local" / "share"},
      {"no XDG_DATA_HOME", nullptr, home.c_str(), fs::path(home) / ".local" / "share"},
  };
  for (const auto& c : cases) {
    RecordingDebugSink sink;
    // A null value unsets the variable for this iteration only, so each case starts from just its
    // own two settings.
    ScopedEnv x("XDG_DATA_HOME", c.xdg);
    ScopedEnv h("HOME", c.home);
    // The base is removed first so that the LookOnly check below cannot pass on a folder left over
    // from an earlier case or run.
    fs::remove_all(c.expected);
    // Only looking creates nothing.
    EXPECT_EQ(appDataFolder("vemo", false, FolderCreation::LookOnly), c.expected / "vemo") << c.name;
    EXPECT_FALSE(fs::exists(c.expected)) << c.name;
    // Created when missing, as KF_FLAG_CREATE asks.
    EXPECT_EQ(appDataFolder("vemo", false), c.expected / "vemo") << c.name;
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.name;
    // Only the base is created; "vemo" is joined onto it and left for the caller to make.
    EXPECT_FALSE(fs::exists(c.expected / "vemo")) << c.name;
    // An empty sink means none of the lookups reported a failure.
    EXPECT_TRUE(sink.messages.empty()) << c.name;
  }
}

// With neither XDG_DATA_HOME nor HOME set there is no base folder. appDataFolder then falls back
// to executableDir() and logs the failure in the Windows wording: E_FAIL, with the create flag
// shown as 32768.
TEST_F(PathsTest, PosixWithoutLocalAppDataUsesExecutableDir) {
  RecordingDebugSink sink;
  ScopedEnv x("XDG_DATA_HOME", nullptr);
  ScopedEnv h("HOME", nullptr);
  initExecutablePath(fs::path("unused"));
  EXPECT_EQ(appDataFolder("vemo", false), executableDir());
  EXPECT_EQ(sink.messages, std::vector<std::string>{"SHGetKnownFolderPath returned E_FAIL (dwFlags=32768)"});
}

// knownFolderPath returns an empty path and logs one message per failure. A missing folder without
// the create flag is "file not found", a regular file in the folder's place is ERROR_DIRECTORY,
// and a folder that cannot be made because a file sits above it is E_FAIL.
TEST_F(PathsTest, PosixKnownFolderReportsMissingOrBlockedFolders) {
  ScratchDir dir;
  // The second case names this one-byte file as the folder, and the third uses it as the parent.
  std::ofstream(dir.path() / "file").put('x');
  const struct {
    std::string xdg;
    uint32_t flags;
    const char* message;
  } cases[] = {
      {(dir.path() / "missing").native(), 0,
       "SHGetKnownFolderPath returned HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (dwFlags=0)"},
      {(dir.path() / "file").native(), kKnownFolderFlagCreate,
       "SHGetKnownFolderPath returned HRESULT_FROM_WIN32(ERROR_DIRECTORY) (dwFlags=32768)"},
      {(dir.path() / "file" / "below").native(), kKnownFolderFlagCreate,
       "SHGetKnownFolderPath returned E_FAIL (dwFlags=32768)"},
  };
  for (const auto& c : cases) {
    RecordingDebugSink sink;
    ScopedEnv x("XDG_DATA_HOME", c.xdg.c_str());
    EXPECT_EQ(knownFolderPath(KnownFolder::LocalAppData, c.flags), fs::path()) << c.xdg;
    EXPECT_EQ(sink.messages, std::vector<std::string>{c.message}) << c.xdg;
  }
  // ProgramData resolves to the fixed /var/lib rather than to a folder under XDG_DATA_HOME or
  // HOME.
  EXPECT_EQ(knownFolderPath(KnownFolder::ProgramData, 0), fs::path("/var/lib"));
}

}  // namespace
}  // namespace vemo
