// The manifest check at start-up with the real editor writing the file:
// missing, written for another version, written by another editor build,
// regenerated once under the lock by two bridges, and a failing editor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/messages.h"
#include "e2e/sandbox.h"
#include "vemo_version.h"

namespace vemo::e2e {
namespace {

namespace fs = std::filesystem;

// With a manifest "tools/list" is answered by the bridge itself; without one
// it would go to the editor and, with --no-start, fail at once.
bool bridgeHasManifest(ChildProcess& bridge, std::string_view id) {
  bridge.writeLine(request(id, "tools/list"));
  auto line = bridge.readLine();
  if (!line) return false;
  auto reply = parseReply(*line);
  return reply && reply->idText == id && reply->isResult;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "x" + string&&.
std::string quotedPath(const Sandbox& sb) {
  std::string text(1, '\'');
  text += sb.manifestPath().string();
  text += '\'';
  return text;
}

TEST(Manifest, MissingIsWrittenByTheEditorAndUsed) {
  Sandbox sb;
  auto bridge = sb.startBridge();
  ASSERT_TRUE(bridge);
  EXPECT_TRUE(bridgeHasManifest(*bridge, "1")) << bridge->stderrText();
  EXPECT_TRUE(bridge->waitForStderr("writing the MCP manifest"));
  std::string err = bridge->stderrText();
  size_t readFailure = err.find("vemo-mcp: failed to read manifest: File " + quotedPath(sb) + " does not exist\n");
  size_t writing = err.find("vemo-mcp: writing the MCP manifest\n");
  EXPECT_NE(readFailure, std::string::npos) << err;
  EXPECT_NE(writing, std::string::npos) << err;
  EXPECT_LT(readFailure, writing) << err;
  EXPECT_EQ(err.find("still missing"), std::string::npos) << err;
  EXPECT_EQ(sb.manifestWrites(), 1u);
  // The path reached the editor whole although it holds a space.
  EXPECT_EQ(sb.editorArgv(),
            (std::vector<std::vector<std::string>>{{"--write-mcp-manifest", sb.manifestPath().string()}}));
}

TEST(Manifest, StaleVersionAfterRegenerationLeavesTheBridgeWithoutOne) {
  Sandbox sb;
  auto bridge = sb.startBridge({}, {{"VEMO_EDITOR_STALE_MANIFEST", "1"}});
  ASSERT_TRUE(bridge);
  auto stillStale = waitForLineContaining(bridge->stderrQueue(), "is still missing or outdated");
  ASSERT_TRUE(stillStale) << bridge->stderrText();
  EXPECT_EQ(*stillStale, "vemo-mcp: the MCP manifest in " + quotedPath(sb) + " is still missing or outdated");
  std::string err = bridge->stderrText();
  EXPECT_NE(err.find("vemo-mcp: writing the MCP manifest\n"), std::string::npos) << err;
  EXPECT_NE(err.find("vemo-mcp: manifest version mismatch: expected '" VEMO_VERSION_TEXT "', got '0.0'\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(sb.manifestWrites(), 1u);
  bridge->closeStdin();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
}

TEST(Manifest, AnotherEditorBuildIsDetectedAndRegenerated) {
  Sandbox sb;
  sb.writeManifest();
  {
    // A rebuilt editor: one more byte changes its size (and its time).
    std::ofstream editor(sb.editorPath(), std::ios::binary | std::ios::app);
    editor.put('\0');
  }
  auto bridge = sb.startBridge();
  ASSERT_TRUE(bridge);
  EXPECT_TRUE(bridgeHasManifest(*bridge, "1")) << bridge->stderrText();
  EXPECT_TRUE(bridge->waitForStderr("writing the MCP manifest"));
  std::string err = bridge->stderrText();
  size_t other = err.find("vemo-mcp: the manifest was written by another VEMO executable\n");
  size_t writing = err.find("vemo-mcp: writing the MCP manifest\n");
  EXPECT_NE(other, std::string::npos) << err;
  EXPECT_NE(writing, std::string::npos) << err;
  EXPECT_LT(other, writing);
  EXPECT_EQ(sb.manifestWrites(), 1u);

  // The fresh file now matches this editor: the next bridge takes it as is.
  auto second = sb.startBridge();
  ASSERT_TRUE(second);
  EXPECT_TRUE(bridgeHasManifest(*second, "1"));
  EXPECT_EQ(second->stderrText(), "");
  EXPECT_EQ(sb.manifestWrites(), 1u);
}

// An editor reached through a symbolic link stamps the file it runs from,
// with the library beside that file; the bridge must stamp the same file, or
// every start regenerates and still finds the manifest outdated.
class EditorThroughALink : public ::testing::TestWithParam<bool> {};  // true: the link is on PATH

TEST_P(EditorThroughALink, GetsACurrentManifestOnce) {
  // Wine shows a POSIX link to a Windows program as a plain file, so both
  // sides see the link's folder and agree already; a Windows link (mklink)
  // is resolved by the same call, with GetFinalPathNameByHandleW.
  if (kOnWindows) GTEST_SKIP() << "POSIX links; see the comment for Windows";
  const bool onPath = GetParam();
  Sandbox sb({.copyEditor = false});
  const fs::path real = sb.dir() / "real";
  fs::create_directories(real);
  fs::copy_file(Sandbox::builtEditor(), real / "vemo");
  fs::permissions(real / "vemo", fs::perms::owner_all);
  std::ofstream(real / "libvemodll.so") << "library";
  std::vector<std::pair<std::string, std::string>> env;
  if (onPath) {
    fs::create_directories(sb.dir() / "bin");
    fs::create_symlink(real / "vemo", sb.dir() / "bin" / "vemo");
    const char* inherited = std::getenv("PATH");
    env.emplace_back("PATH", (sb.dir() / "bin").string() + ":" + (inherited ? inherited : "/usr/bin:/bin"));
  } else {
    fs::create_symlink(fs::path("real") / "vemo", sb.editorPath());
  }
  auto writer = sb.startBridge({}, env);
  ASSERT_TRUE(writer);
  EXPECT_TRUE(writer->waitForStderr("vemo-mcp: writing the MCP manifest\n"));
  EXPECT_TRUE(bridgeHasManifest(*writer, "1")) << writer->stderrText();
  writer->closeStdin();
  EXPECT_EQ(writer->waitForExit(), std::optional<int>(0));
  const std::string err = writer->stderrAtEnd();
  EXPECT_EQ(err.find("another VEMO executable"), std::string::npos) << err;
  EXPECT_EQ(err.find("still missing"), std::string::npos) << err;
  EXPECT_EQ(sb.manifestWrites(), 1u);

  // The next start takes the file as it is, without a word (and with
  // --no-start, a tool list it could not answer itself would fail).
  auto next = sb.startBridge({"--no-start"}, env);
  ASSERT_TRUE(next);
  EXPECT_TRUE(bridgeHasManifest(*next, "1"));
  next->closeStdin();
  EXPECT_EQ(next->waitForExit(), std::optional<int>(0));
  EXPECT_EQ(next->stderrAtEnd(), "");
  EXPECT_EQ(sb.manifestWrites(), 1u);
  // No tool list ever needed the editor.
  EXPECT_TRUE(sb.editorReceived().empty());
}

INSTANTIATE_TEST_SUITE_P(BesideTheBridgeAndOnPath, EditorThroughALink, ::testing::Values(false, true),
                         [](const auto& paramInfo) {
                           return std::string(paramInfo.param ? "OnPath" : "BesideTheBridge");
                         });

TEST(Manifest, TwoBridgesStartingTogetherRegenerateOnce) {
  Sandbox sb;
  // A slow editor keeps the first bridge inside the lock long enough for the
  // second to be waiting on it.
  sb.setEnv("VEMO_EDITOR_MANIFEST_DELAY_MS", "1500");
  auto first = sb.startBridge();
  auto second = sb.startBridge();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(bridgeHasManifest(*first, "1")) << first->stderrText();
  EXPECT_TRUE(bridgeHasManifest(*second, "1")) << second->stderrText();
  EXPECT_EQ(sb.manifestWrites(), 1u);
  // One of them wrote; its diagnostic may still be on the way.
  auto deadline = std::chrono::steady_clock::now() + kWait;
  size_t writers = 0;
  do {
    writers = stderrCount(*first, "writing the MCP manifest", 0) + stderrCount(*second, "writing the MCP manifest", 0);
    if (writers == 0) std::this_thread::sleep_for(milliseconds(10));
  } while (writers == 0 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(writers, 1u) << first->stderrText() << second->stderrText();
}

TEST(Manifest, EditorFailingToWriteIsReportedAndTheBridgeGoesOn) {
  Sandbox sb;
  auto bridge = sb.startBridge({}, {{"VEMO_EDITOR_MANIFEST_EXIT", "3"}});
  ASSERT_TRUE(bridge);
  auto failed = waitForLineContaining(bridge->stderrQueue(), "failed to write");
  ASSERT_TRUE(failed) << bridge->stderrText();
  EXPECT_EQ(*failed, "vemo-mcp: VEMO failed to write the MCP manifest");
  EXPECT_EQ(bridge->stderrText().find("still missing"), std::string::npos);
  EXPECT_EQ(sb.manifestWrites(), 0u);
  bridge->closeStdin();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
}

}  // namespace
}  // namespace vemo::e2e
