// The known folders of a real Windows system, and names that are not UTF-8.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "platform/debug_sink.h"
#include "platform/paths_test.h"

namespace vemo {

// On Windows the folder directly under a root is C:\windows and its root is "C:\", whose trailing
// separator executableDir() must keep.
std::pair<std::filesystem::path, std::filesystem::path> folderDirectlyUnderRoot() { return {"C:\\windows", "C:\\"}; }

// Per the header, this name is not UTF-8, so turning it into a UTF-16 path must throw
// system_error.
void expectIllFormedNamesRefused() { EXPECT_THROW(appDataFolder("\xC3\x28", false), std::system_error); }

namespace {

namespace fs = std::filesystem;
using testing::RecordingDebugSink;

// On a real system both known folders exist as absolute directories. Asking with or without
// creation yields the same LocalAppData "vemo" path, and nothing is logged.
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

}  // namespace
}  // namespace vemo
