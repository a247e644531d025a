// The executable path with its fallback, and the data folders.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/debug_sink.h"
#include "platform/paths_test.h"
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

// platformGetExePath must name the running test binary itself, as an absolute regular file. Once
// it succeeds, initExecutablePath ignores the fallback, even one that does not exist, and logs
// nothing.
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

// The system query can fail by throwing or by returning a path that does not exist. Either way the
// fallback is used, with one message of the form "falling back to '<fallback as given>':
// <reason>".
TEST_F(PathsTest, UnusableSystemPathFallsBackToCanonicalFallback) {
  ScratchDir dir;
  // The fallback has to exist, because a missing one makes initExecutablePath throw, as the next
  // test shows.
  std::ofstream(dir.path() / "vemo-mcp-copy").put('x');
  const fs::path missing = dir.path() / "gone" / "vemo-mcp";
  const struct {
    const char* name;
    ExePathQuery query;
    std::string reason;
  } cases[] = {
      {"system fails", []() -> fs::path { throw std::runtime_error("GetModuleFileName failed"); },
       "GetModuleFileName failed"},
      {"path does not exist", [&] { return missing; },
       "platformGetExePath returned a non-existing path: '" + pathToUtf8(missing) + "'"},
  };
  // Moving into the scratch folder lets the relative name "vemo-mcp-copy" resolve to the file made
  // above; the old directory is restored after the loop.
  const fs::path oldCwd = fs::current_path();
  fs::current_path(dir.path());
  for (const auto& c : cases) {
    RecordingDebugSink sink;
    // This replaces the system query; the fixture's TearDown resets it by passing an empty
    // function.
    setExePathQueryForTesting(c.query);
    // A relative fallback resolves against the current directory.
    initExecutablePath(fs::path("vemo-mcp-copy"));
    // The stored path is the absolute one, while the message keeps the fallback exactly as it was
    // given.
    EXPECT_EQ(executablePath(), dir.path() / "vemo-mcp-copy") << c.name;
    EXPECT_EQ(sink.messages, std::vector<std::string>{"Failed to initialize executable path, falling back to "
                                                      "'vemo-mcp-copy': " +
                                                      c.reason})
        << c.name;
  }
  fs::current_path(oldCwd);
}

// When the query fails and the fallback lies in a folder that does not exist, initExecutablePath
// throws filesystem_error with the fallback as path1. The fall-back message is still logged
// exactly once.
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

// resolvedPath follows a whole chain of links. "second" is an absolute link to links/first, a
// relative link read against its own folder "links". Its target "../real/file" therefore lands on
// real/file.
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
  // Where symbolic links cannot be created, the rest of the test is skipped rather than failed.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_symlink(dir.path() / "links" / "first", dir.path() / "second");
  EXPECT_EQ(resolvedPath(dir.path() / "second"), dir.path() / "real" / "file");
  EXPECT_EQ(resolvedPath(dir.path() / "links" / "first"), dir.path() / "real" / "file");
}

// For an executable directly under a root, executableDir() must be the root with its separator
// ("/" or "C:\"). The comparison uses the native string, so a spelling without the separator would
// fail.
TEST_F(PathsTest, ExecutableDirDirectlyUnderRootKeepsTheRootSeparator) {
  const auto [entry, root] = folderDirectlyUnderRoot();
  // The init-capture copies entry into the lambda, since a structured binding cannot be captured
  // by name before C++20.
  setExePathQueryForTesting([e = entry] { return e; });
  initExecutablePath(fs::path("unused"));
  EXPECT_EQ(executablePath(), entry);
  EXPECT_EQ(executableDir().native(), root.native());
}

// appDataFolder falls back to executableDir() when the known-folder query fails, and also when it
// succeeds without a path. The result code is logged by name where the table knows it and in hex
// otherwise, as with 0x12345678.
TEST_F(PathsTest, UnavailableKnownFolderFallsBackToExecutableDir) {
  const struct {
    uint32_t hr;
    bool returnsPath;
    const char* message;
  } cases[] = {
      {0x80004005, true,
       "SHGetKnownFolderPath returned E_FAIL (dwFlags=32768)"},  // a path with a failure counts for nothing
      {0x80070002, false, "SHGetKnownFolderPath returned HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (dwFlags=32768)"},
      {0x12345678, false, "SHGetKnownFolderPath returned 0x12345678 (dwFlags=32768)"},
      // Success without a path is no folder either.
      {0x00000000, false, "SHGetKnownFolderPath returned S_OK (dwFlags=32768)"},
  };
  // This sets the executable directory that every case expects as the fallback.
  initExecutablePath(fs::path("unused"));
  for (const auto& c : cases) {
    RecordingDebugSink sink;
    // The fake also checks the request itself: the non-shared folder is LocalAppData, asked for
    // with the create flag.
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

// The known-folder query is faked to return the scratch folder. Passing true selects ProgramData
// and false selects LocalAppData, and the name is only joined onto the folder, never created.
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
  // The expected side converts the same bytes with utf8ToPath, so the joined name must go through
  // that UTF-8 conversion as well.
  EXPECT_EQ(appDataFolder("v\xC3\xA9mo", false), dir.path() / utf8ToPath("v\xC3\xA9mo"));
  EXPECT_EQ(asked, KnownFolder::LocalAppData);
  EXPECT_FALSE(fs::exists(dir.path() / "vemo"));
  // On POSIX this checks nothing; on Windows it expects an ill-formed name to throw.
  expectIllFormedNamesRefused();
}

}  // namespace
}  // namespace vemo
