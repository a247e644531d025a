// Manifest freshness: location, stamps, reading, the version and stamp
// checks with their messages, the inter-process lock and regeneration.

#include "manifest/freshness.h"
#include "manifest/freshness_test.h"

#include "version/version.h"
#include "platform/launcher_testing.h"
#include "platform/launcher.h"
#include "wire/message_limit.h"
#include "support/files.h"
#include "support/platform.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "support/stream_capture.h"
#include "support/time_scale.h"
#include "platform/text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

namespace vemo {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::StderrCapture;

// Writes in binary mode, so no newline translation changes the byte counts that stamps and reads
// are checked against; the unnamed stream flushes and closes when the statement ends.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A manifest that parses, with one core profile of one tool, whose version and executable stamp
// are chosen per case; doubled braces are literal braces in the fmt format string.
std::string manifestText(const std::string& version, const std::string& stamp) {
  return fmt::format(R"({{"format":1,"version":"{}","executable_stamp":"{}","server":{{"name":"vemo"}},)"
                     R"("profiles":[{{"name":"core","tools":[{{"name":"t","inputSchema":{{}}}}]}}]}})",
                     version, stamp);
}

// A stamp is the byte count, a colon, then the last-write time in 100-ns Windows ticks, so five
// bytes at tick 132539328001234567 read "5:132539328001234567"; a missing file gives the empty
// stamp rather than an error.
TEST_F(FreshnessTest, FileStampIsSizeAndWindowsFileTime) {
  const auto file = dir / "vemo.bin";
  writeFile(file, "12345");
  setFileTime(file, 132539328001234567);  // 2021-01-01 00:00:00.1234567 UTC
  EXPECT_EQ(fileStamp(file), "5:132539328001234567");
  EXPECT_EQ(fileStamp(dir / "missing"), "");
}

// First the editor's stamp alone, then with the library beside it joined after a semicolon: 6
// bytes at tick ...000 and 3 bytes at tick ...001 give
// "6:130000000000000000;3:130000000000000001".
TEST_F(FreshnessTest, ExecutableStampAddsTheLibraryBesideTheEditor) {
  const auto editor = dir / "vemo.bin";
  writeFile(editor, "editor");
  setFileTime(editor, 130000000000000000);
  EXPECT_EQ(executableStamp(editor), "6:130000000000000000");
  writeFile(dir / editorLibraryName, "lib");
  setFileTime(dir / editorLibraryName, 130000000000000001);
  EXPECT_EQ(executableStamp(editor), "6:130000000000000000;3:130000000000000001");
  EXPECT_EQ(executableStamp(dir / "missing"), "");
}

TEST_F(FreshnessTest, ExecutableStampOfALinkIsTheStampOfTheFileItNames) {
  // The editor stamps the executable it runs from, with the library beside
  // that file; an editor found through a link must give the same text.
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directories(dir / "on path");
  const auto editor = dir / "real" / "vemo.bin";
  writeFile(editor, "editor");
  writeFile(dir / "real" / editorLibraryName, "lib");
  const auto link = dir / "on path" / "vemo.bin";
  std::error_code ec;
  std::filesystem::create_symlink(editor, link, ec);
  // Creating the link can fail where links need a privilege, and that skips the test instead of
  // failing it.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  const std::string stamp = executableStamp(editor);
  // The semicolon proves the library in real was counted, so the equality below compares full
  // two-part stamps.
  EXPECT_NE(stamp.find(';'), std::string::npos) << stamp;
  EXPECT_EQ(executableStamp(link), stamp);
  // A library beside the link is not the editor's.
  writeFile(dir / "on path" / editorLibraryName, "other library");
  EXPECT_EQ(executableStamp(link), stamp);
}

// The counter shows the user folder is asked for only when data holds no marker entry, and not at
// all once the marker makes the data folder win.
TEST_F(FreshnessTest, TheMarkerEntryKeepsTheManifestInTheDataFolder) {
  int asked = 0;
  const auto userFolder = [&] {
    ++asked;
    return dir / "user";
  };
  EXPECT_FALSE(usesLocalDataFolder(dir / "data"));
  EXPECT_EQ(manifestPathFor(dir.path(), userFolder), dir / "user" / "mcp_manifest.json");
  EXPECT_EQ(asked, 1);

  std::filesystem::create_directories(dir / "data" / "store-settings-here.txt");  // a folder counts too
  EXPECT_TRUE(usesLocalDataFolder(dir / "data"));
  EXPECT_EQ(manifestPathFor(dir.path(), userFolder), dir / "data" / "mcp_manifest.json");
  EXPECT_EQ(asked, 1);
}

// Sizes 0, 65536 and 2*65536+7 cover an empty file, an exact multiple of 65536 and a remainder
// past it; the i*7 byte pattern makes a dropped or repeated stretch show as a mismatch.
TEST_F(FreshnessTest, ReadWholeFileReturnsEveryByteOrSaysWhy) {
  std::string bytes;
  for (int i = 0; i < 2 * 65536 + 7; ++i) bytes.push_back(static_cast<char>(i * 7));
  for (const std::size_t size : {std::size_t{0}, std::size_t{65536}, bytes.size()}) {
    writeFile(dir / "file", bytes.substr(0, size));
    EXPECT_EQ(readWholeFile(dir / "file"), bytes.substr(0, size));
  }
  const std::string missing = pathToUtf8(dir / "missing");
  try {
    readWholeFile(dir / "missing");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "File '" + missing + "' does not exist");
  }
  try {
    // A directory exists but cannot be read as a file, and its message names the failed open with
    // no reason after it.
    readWholeFile(dir.path());
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open '" + pathToUtf8(dir.path()) + "' for reading");
  }
  expectAFailedStatusQueryIsReported(dir.path());
}

static_assert(maxManifestBytes == maxMessageBytes, "a manifest is limited to one message's size");

TEST_F(FreshnessTest, ReadWholeFileTakesOnlyRegularFilesWithinTheMessageLimit) {
  // Sparse files: their size costs no disk.
  for (const char* name : {"at limit", "over"}) writeFile(dir / name, "");
  std::filesystem::resize_file(dir / "at limit", maxManifestBytes);
  std::filesystem::resize_file(dir / "over", maxManifestBytes + 1);
  // A file of exactly maxManifestBytes is read in full; the one that is a byte larger is refused
  // with the limit in its message.
  EXPECT_EQ(readWholeFile(dir / "at limit").size(), maxManifestBytes);
  std::vector<std::pair<std::filesystem::path, std::string>> refused = {
      {dir / "over", "Cannot read '" + pathToUtf8(dir / "over") + "': it is larger than 67108864 bytes"},
  };
  // The helper's ASSERTs only return from the helper on failure, so ASSERT_NO_FATAL_FAILURE is
  // what stops the test here.
  ASSERT_NO_FATAL_FAILURE(addFilesThatAreNotRegular(dir.path(), refused));
  for (const auto& [path, reason] : refused) {
    try {
      readWholeFile(path);
      ADD_FAILURE() << reason;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), reason);
    }
    // Start-up reports it and goes on, the lock released at once.
    StderrCapture err;
    EXPECT_FALSE(ensureManifestAt(path, false));
    // With regeneration off, ensureManifestAt returns nothing and prints the same reason the
    // direct read threw, under the failed-to-read prefix.
    EXPECT_EQ(err.text(), "vemo-mcp: failed to read manifest: " + reason + "\n");
  }
}

// Each case runs both calls: checkManifest must print nothing and return the verdict and
// diagnostic, then loadManifest must print that diagnostic, prefixed, and return a manifest only
// when Current.
TEST_F(FreshnessTest, LoadManifestAcceptsOnlyThisVersionAndEditorBuild) {
  const auto editor = dir / "vemo.bin";
  writeFile(editor, "editor");
  const std::string stamp = executableStamp(editor);
  const auto path = dir / "mcp_manifest.json";
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    bool editorFound;
    ManifestState state;  // checkManifest's verdict; loadManifest accepts only Current
    std::string messages;
  };
  // A stamp with an extra digit and an empty stamp both count as another build, while a different
  // version is Stale; with no editor found, any stamp passes.
  const Case cases[] = {
      {"no file", std::nullopt, true, ManifestState::Missing,
       "vemo-mcp: failed to read manifest: File '" + pathToUtf8(path) + "' does not exist\n"},
      {"not a manifest", std::string("{\"format\":2}"), true, ManifestState::Invalid,
       "vemo-mcp: invalid manifest: JSON, but not in the manifest format\n"},
      {"not JSON", std::string("{\"format\":"), true, ManifestState::Invalid,
       "vemo-mcp: invalid manifest: not JSON: Invalid value. (at byte 10)\n"},
      {"other version", manifestText("4.5", stamp), true, ManifestState::Stale,
       "vemo-mcp: manifest version mismatch: expected '" + bridgeVersion() + "', got '4.5'\n"},
      {"other build", manifestText(bridgeVersion(), stamp + "0"), true, ManifestState::OtherBuild,
       "vemo-mcp: the manifest was written by another VEMO executable\n"},
      {"empty stamp", manifestText(bridgeVersion(), ""), true, ManifestState::OtherBuild,
       "vemo-mcp: the manifest was written by another VEMO executable\n"},
      {"current", manifestText(bridgeVersion(), stamp), true, ManifestState::Current, ""},
      {"no editor to compare with", manifestText(bridgeVersion(), "whatever"), false, ManifestState::Current, ""},
  };
  for (const Case& c : cases) {
    // Removing first keeps the no-file case from reading the previous case's manifest.
    std::filesystem::remove(path);
    if (c.text) writeFile(path, *c.text);
    // An empty path leaves the editor unfound for this case.
    setEditorExecutableForTesting(c.editorFound ? editor : std::filesystem::path());
    StderrCapture err;
    const ManifestCheck check = checkManifest(path);
    EXPECT_EQ(err.text(), "") << c.name << ": the check itself reports nothing";
    EXPECT_EQ(check.state, c.state) << c.name;
    // The check's diagnostic is exactly what loading reports.
    EXPECT_EQ(check.diagnostic.empty() ? "" : "vemo-mcp: " + check.diagnostic + "\n", c.messages) << c.name;
    // Every file that is a manifest keeps its content, current or not.
    EXPECT_EQ(check.manifest.has_value(), c.text && c.state != ManifestState::Invalid) << c.name;
    const std::optional<MCPManifest> manifest = loadManifest(path);
    EXPECT_EQ(manifest.has_value(), c.state == ManifestState::Current) << c.name;
    EXPECT_EQ(err.text(), c.messages) << c.name;
  }
}

// A directory at the manifest path exists yet cannot be read, so the verdict is Invalid, with the
// read failure as its diagnostic and no manifest kept.
TEST_F(FreshnessTest, AManifestThatCannotBeReadIsInvalidNotMissing) {
  std::filesystem::create_directories(dir / "mcp_manifest.json");
  const ManifestCheck check = checkManifest(dir / "mcp_manifest.json");
  EXPECT_EQ(check.state, ManifestState::Invalid);
  EXPECT_EQ(check.diagnostic.rfind("failed to read manifest: ", 0), 0u) << check.diagnostic;
  EXPECT_FALSE(check.manifest);
}

TEST_F(FreshnessTest, ALockHeldElsewhereIsWaitedForWithinTheBoundThenSkipped) {
  const auto ready = dir / "ready";
  // The holder lets go only once the test removes `ready`, so a lock that
  // waited past its bound would have been taken.
  const std::string longest = std::to_string(testing::scaled(30000ms).count());
  std::string error;
  ASSERT_TRUE(launchExecutable(testing::testChildPath(), {"--hold-lock", ready.string(), longest}, std::nullopt, error))
      << error;
  // The child creates ready once it holds the lock, so waiting for the file makes the failed
  // attempt below a real contention.
  ASSERT_TRUE(testing::waitForFile(ready, testing::scaled(10s)));
  // A 200 ms bound keeps the test short; TearDown puts back 60000 ms for the next test.
  ManifestLock::setWaitForTesting(200ms);
  StderrCapture err;
  const auto start = std::chrono::steady_clock::now();
  {
    const ManifestLock lock;
    // Not owned, yet construction returns normally, so the caller goes on without the lock.
    EXPECT_FALSE(lock.owned());
  }
  // At least 200 ms passed, so the lock waited out its bound instead of giving up at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  std::filesystem::remove(ready);
  EXPECT_EQ(err.text(), "vemo-mcp: cannot lock the manifest; continuing without the lock\n");
}

TEST_F(FreshnessTest, TheLockOfAProcessThatDiedIsFree) {
  const auto ready = dir / "ready";
  std::string error;
  // ready is checked at once, without waitForFile, so this launch, given a time limit, is expected
  // to return only after the child has ended.
  ASSERT_TRUE(launchExecutable(testing::testChildPath(), {"--die-with-lock", ready.string()},
                               static_cast<uint32_t>(testing::scaled(10000ms).count()), error))
      << error;
  ASSERT_TRUE(std::filesystem::exists(ready));
  ManifestLock::setWaitForTesting(2000ms);
  StderrCapture err;
  const ManifestLock lock;
  // Taken within the 2000 ms bound and with nothing on stderr, so a lock left by a holder that
  // died is not treated as held.
  EXPECT_TRUE(lock.owned());
  EXPECT_EQ(err.text(), "");
}

// Said once the editor runs and the wait begins, and only then.
const std::string kWaiting =
    "vemo-mcp: waiting at most 30 s for VEMO to write the manifest before answering the host (the first start after "
    "an install or update)\n";

// With regeneration off, only the read failure is printed. With it on, the test child is run as
// the editor, and the output traces the read failure, the writing notice and the wait, ending with
// a manifest of this bridge's version.
TEST_F(FreshnessTest, EnsureManifestRegeneratesThroughTheEditorWhenAllowed) {
  const auto path = dir / "mcp_manifest.json";
  const std::string readFailure = "vemo-mcp: failed to read manifest: File '" + pathToUtf8(path) + "' does not exist\n";
  setEditorExecutableForTesting(testing::testChildPath());
  {
    StderrCapture err;
    EXPECT_FALSE(ensureManifestAt(path, false));
    EXPECT_EQ(err.text(), readFailure);
  }
  {
    StderrCapture err;
    const std::optional<MCPManifest> manifest = ensureManifestAt(path, true);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->version, bridgeVersion());
    EXPECT_EQ(err.text(), readFailure + "vemo-mcp: writing the MCP manifest\n" + kWaiting);
  }
}

// Four failures of regeneration, each returning nothing: no editor, a file that is not a program,
// an editor run that fails, and one that leaves a manifest of another version.
TEST_F(FreshnessTest, EnsureManifestReportsAFailedRegeneration) {
  const auto path = dir / "mcp_manifest.json";
  const std::string readFailure = "vemo-mcp: failed to read manifest: File '" + pathToUtf8(path) + "' does not exist\n";
  {
    setEditorExecutableForTesting(std::filesystem::path());
    StderrCapture err;
    EXPECT_FALSE(ensureManifestAt(path, true));
    EXPECT_EQ(err.text(),
              readFailure + "vemo-mcp: writing the MCP manifest\nvemo-mcp: " + testing::kEditorNotFound + "\n");
  }
  {
    // A file that is no program: the start fails at once, with nothing to wait for.
    const auto notAProgram = dir.path() / ("not-a-program" + testing::executableSuffix());
    writeFile(notAProgram, "not a program\n");
    setEditorExecutableForTesting(notAProgram);
    StderrCapture err;
    EXPECT_FALSE(ensureManifestAt(path, true));
    // Only this prefix is compared, since the test does not fix the error number that follows it.
    const std::string prefix = readFailure + "vemo-mcp: writing the MCP manifest\nvemo-mcp: Cannot start VEMO (error ";
    EXPECT_EQ(err.text().substr(0, prefix.size()), prefix);
    EXPECT_EQ(err.text().find("waiting"), std::string::npos) << err.text();
  }
  setEditorExecutableForTesting(testing::testChildPath());
  // The variable starts unset; each block below sets it to choose how the child behaves, and
  // ScopedEnv restores it afterwards.
  ScopedEnv childManifest("VEMO_TEST_CHILD_MANIFEST", nullptr);
  {
    ::testing::ScopedTrace trace(__FILE__, __LINE__, "editor exits 1");
    childManifest.set("fail");
    StderrCapture err;
    EXPECT_FALSE(ensureManifestAt(path, true));
    EXPECT_EQ(err.text(), readFailure + "vemo-mcp: writing the MCP manifest\n" + kWaiting +
                              "vemo-mcp: VEMO failed to write the MCP manifest\n");
  }
  {
    childManifest.set("stale");
    StderrCapture err;
    EXPECT_FALSE(ensureManifestAt(path, true));
    // A stale result is reported twice: first the version mismatch from reading the new file, then
    // that the manifest at the path is still missing or outdated.
    EXPECT_EQ(err.text(), readFailure + "vemo-mcp: writing the MCP manifest\n" + kWaiting +
                              "vemo-mcp: manifest version mismatch: expected '" + bridgeVersion() +
                              "', got '0.1'\n"
                              "vemo-mcp: the MCP manifest in '" +
                              pathToUtf8(path) + "' is still missing or outdated\n");
  }
}

}  // namespace
}  // namespace vemo
