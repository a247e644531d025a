// The manifest check at start-up with the real editor writing the file:
// missing, written for another version, written by another editor build,
// regenerated once under the lock by two bridges, and a failing editor.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "e2e/messages.h"
#include "e2e/sandbox.h"
#include "vemo_version.h"

namespace vemo::e2e {
namespace {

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
  EXPECT_EQ(sb.editorArgv(), (std::vector<std::vector<std::string>>{{"--write-mcp-manifest", sb.manifestPath().string()}}));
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
