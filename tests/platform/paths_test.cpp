// The executable path with its fallback, and the data folders.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/debug_sink.h"
#include "platform/paths_testing.h"
#include "platform/text.h"
#include "support/platform.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;
using testing::RecordingDebugSink;
using testing::ScopedEnv;
using testing::ScratchDir;

class PathsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    setExePathQueryForTesting({});
    setKnownFolderQueryForTesting({});
    initExecutablePath(fs::path("unused"));
  }
};

TEST_F(PathsTest, SystemPathIsTheRunningExecutable) {
  RecordingDebugSink sink;
  const fs::path exe = platformGetExePath();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_TRUE(fs::is_regular_file(exe));
  EXPECT_EQ(exe.stem(), "platform_test");
  initExecutablePath(fs::path("no-such-fallback"));
  EXPECT_EQ(executablePath(), exe);
  EXPECT_EQ(executableDir(), exe.parent_path());
  EXPECT_TRUE(sink.messages.empty());
}

TEST_F(PathsTest, UnusableSystemPathFallsBackToCanonicalFallback) {
  ScratchDir dir;
  std::ofstream(dir.path() / "vemo-mcp-copy").put('x');
  const fs::path missing = dir.path() / "gone" / "vemo-mcp";
  const struct {
    const char* name;
    ExePathQuery query;
    std::string reason;
  } cases[] = {
      {"system fails", [] () -> fs::path { throw std::runtime_error("GetModuleFileName failed"); },
       "GetModuleFileName failed"},
      {"path does not exist", [&] { return missing; },
       "platformGetExePath returned a non-existing path: '" + pathToUtf8(missing) + "'"},
  };
  const fs::path oldCwd = fs::current_path();
  fs::current_path(dir.path());
  for (const auto& c : cases) {
    RecordingDebugSink sink;
    setExePathQueryForTesting(c.query);
    // A relative fallback resolves against the current directory.
    initExecutablePath(fs::path("vemo-mcp-copy"));
    EXPECT_EQ(executablePath(), dir.path() / "vemo-mcp-copy") << c.name;
    EXPECT_EQ(sink.messages, std::vector<std::string>{"Failed to initialize executable path, falling back to "
                                                      "'vemo-mcp-copy': " +
                                                      c.reason})
        << c.name;
  }
  fs::current_path(oldCwd);
}

TEST_F(PathsTest, UnusableFallbackThrowsFileSystemError) {
  RecordingDebugSink sink;
  setExePathQueryForTesting([]() -> fs::path { throw std::runtime_error("GetModuleFileName failed"); });
  const fs::path fallback = fs::temp_directory_path() / ("vemo-no-such-dir-" + testing::processTag()) / "vemo-mcp";
  try {
    initExecutablePath(fallback);
    ADD_FAILURE() << "no filesystem_error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.path1(), fallback);
  }
  EXPECT_EQ(sink.messages.size(), 1u);
}

TEST_F(PathsTest, ResolvedPathNamesTheFileBehindEveryLink) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "real");
  std::ofstream(dir.path() / "real" / "file") << "x";
  // A file resolves to itself; one that is missing stays as given.
  EXPECT_EQ(resolvedPath(dir.path() / "real" / "file"), dir.path() / "real" / "file");
  EXPECT_EQ(resolvedPath(dir.path() / "missing"), dir.path() / "missing");
  std::error_code ec;
  fs::create_directories(dir.path() / "links");
  // A relative link to a link in another folder.
  fs::create_symlink(fs::path("..") / "real" / "file", dir.path() / "links" / "first", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_symlink(dir.path() / "links" / "first", dir.path() / "second");
  EXPECT_EQ(resolvedPath(dir.path() / "second"), dir.path() / "real" / "file");
  EXPECT_EQ(resolvedPath(dir.path() / "links" / "first"), dir.path() / "real" / "file");
}

TEST_F(PathsTest, ExecutableDirDirectlyUnderRootKeepsTheRootSeparator) {
#ifdef _WIN32
  const fs::path entry = "C:\\windows";
  const fs::path root = "C:\\";
#else
  const fs::path entry = "/tmp";
  const fs::path root = "/";
#endif
  setExePathQueryForTesting([&] { return entry; });
  initExecutablePath(fs::path("unused"));
  EXPECT_EQ(executablePath(), entry);
  EXPECT_EQ(executableDir().native(), root.native());
}

TEST_F(PathsTest, UnavailableKnownFolderFallsBackToExecutableDir) {
  const struct {
    uint32_t hr;
    bool returnsPath;
    const char* message;
  } cases[] = {
      {0x80004005, true, "SHGetKnownFolderPath returned E_FAIL (dwFlags=32768)"},  // a path with a failure counts for nothing
      {0x80070002, false, "SHGetKnownFolderPath returned HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (dwFlags=32768)"},
      {0x12345678, false, "SHGetKnownFolderPath returned 0x12345678 (dwFlags=32768)"},
      // Success without a path is no folder either.
      {0x00000000, false, "SHGetKnownFolderPath returned S_OK (dwFlags=32768)"},
  };
  initExecutablePath(fs::path("unused"));
  for (const auto& c : cases) {
    RecordingDebugSink sink;
    setKnownFolderQueryForTesting([&](KnownFolder folder, uint32_t flags, fs::path& path) {
      EXPECT_EQ(folder, KnownFolder::LocalAppData);
      EXPECT_EQ(flags, kKnownFolderFlagCreate);
      if (c.returnsPath) path = "unused";
      return static_cast<int32_t>(c.hr);
    });
    EXPECT_EQ(appDataFolder("vemo", false), executableDir());
    EXPECT_EQ(sink.messages, std::vector<std::string>{c.message});
  }
}

TEST_F(PathsTest, AppDataFolderJoinsTheNameWithoutCreatingIt) {
  ScratchDir dir;
  std::optional<KnownFolder> asked;
  uint32_t flags = 0;
  setKnownFolderQueryForTesting([&](KnownFolder folder, uint32_t given, fs::path& path) {
    asked = folder;
    flags = given;
    path = dir.path();
    return 0;
  });
  EXPECT_EQ(appDataFolder("vemo", true), dir.path() / "vemo");
  EXPECT_EQ(asked, KnownFolder::ProgramData);
  EXPECT_EQ(flags, kKnownFolderFlagCreate);
  // Looking only: the system is told neither to create nor to verify.
  EXPECT_EQ(appDataFolder("vemo", false, FolderCreation::LookOnly), dir.path() / "vemo");
  EXPECT_EQ(flags, kKnownFolderFlagDontVerify);
  EXPECT_EQ(appDataFolder("v\xC3\xA9mo", false), dir.path() / utf8ToPath("v\xC3\xA9mo"));
  EXPECT_EQ(asked, KnownFolder::LocalAppData);
  EXPECT_FALSE(fs::exists(dir.path() / "vemo"));
#ifdef _WIN32
  EXPECT_THROW(appDataFolder("\xC3\x28", false), std::system_error);
#endif
}

#ifdef _WIN32
TEST_F(PathsTest, SystemKnownFoldersExist) {
  RecordingDebugSink sink;
  for (auto folder : {KnownFolder::LocalAppData, KnownFolder::ProgramData}) {
    const fs::path path = knownFolderPath(folder, kKnownFolderFlagCreate);
    EXPECT_TRUE(path.is_absolute());
    EXPECT_TRUE(fs::is_directory(path));
  }
  EXPECT_EQ(appDataFolder("vemo", false).filename(), "vemo");
  EXPECT_EQ(appDataFolder("vemo", false, FolderCreation::LookOnly), appDataFolder("vemo", false));
  EXPECT_TRUE(sink.messages.empty());
}
#else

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
    ScopedEnv x("XDG_DATA_HOME", c.xdg);
    ScopedEnv h("HOME", c.home);
    fs::remove_all(c.expected);
    // Only looking creates nothing.
    EXPECT_EQ(appDataFolder("vemo", false, FolderCreation::LookOnly), c.expected / "vemo") << c.name;
    EXPECT_FALSE(fs::exists(c.expected)) << c.name;
    // Created when missing, as KF_FLAG_CREATE asks.
    EXPECT_EQ(appDataFolder("vemo", false), c.expected / "vemo") << c.name;
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.name;
    EXPECT_FALSE(fs::exists(c.expected / "vemo")) << c.name;
    EXPECT_TRUE(sink.messages.empty()) << c.name;
  }
}

TEST_F(PathsTest, PosixWithoutLocalAppDataUsesExecutableDir) {
  RecordingDebugSink sink;
  ScopedEnv x("XDG_DATA_HOME", nullptr);
  ScopedEnv h("HOME", nullptr);
  initExecutablePath(fs::path("unused"));
  EXPECT_EQ(appDataFolder("vemo", false), executableDir());
  EXPECT_EQ(sink.messages, std::vector<std::string>{"SHGetKnownFolderPath returned E_FAIL (dwFlags=32768)"});
}

TEST_F(PathsTest, PosixKnownFolderReportsMissingOrBlockedFolders) {
  ScratchDir dir;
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
  EXPECT_EQ(knownFolderPath(KnownFolder::ProgramData, 0), fs::path("/var/lib"));
}
#endif

}  // namespace
}  // namespace vemo
