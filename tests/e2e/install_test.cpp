// Finding an installed editor when none sits beside the bridge: the App Paths
// entry on Windows (with and without quotes, and a stale per-user entry that
// falls back to the machine's), the PATH stand-in on POSIX. In every case the
// installed editor both writes the manifest and serves the tool call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "e2e/environment.h"
#include "e2e/messages.h"
#include "e2e/sandbox.h"

namespace vemo::e2e {
namespace {

namespace fs = std::filesystem;

// Copies the built editor into a folder of its own inside the sandbox.
fs::path installEditor(const Sandbox& sb, const std::string& folderName) {
  fs::path folder = sb.dir() / folderName;
  fs::create_directories(folder);
  fs::path editor = folder / (std::string("vemo") + kExeSuffix);
  fs::copy_file(Sandbox::builtEditor(), editor, fs::copy_options::overwrite_existing);
  fs::permissions(editor, fs::perms::owner_all);
  return editor;
}

// Regeneration at start-up and the launch for the tool call both went to the
// installed editor.
void expectInstalledEditorServes(Sandbox& sb, ChildProcess& bridge) {
  const std::string call = toolCall("1", "echo", R"({"text":"installed"})");
  bridge.writeLine(call);
  auto line = bridge.readLine();
  ASSERT_TRUE(line) << bridge.stderrText();
  auto reply = parseReply(*line).value_or(Reply{});
  EXPECT_EQ(reply.idText, "1");
  EXPECT_EQ(reply.firstText, "installed") << *line << "\n" << bridge.stderrText();
  EXPECT_EQ(sb.manifestWrites(), 1u) << bridge.stderrText();
  EXPECT_TRUE(bridge.waitForStderr("writing the MCP manifest"));
  EXPECT_EQ(bridge.stderrText().find("still missing"), std::string::npos) << bridge.stderrText();
  EXPECT_TRUE(sb.waitForEditorReceived(call));
}

TEST(Install, EditorOnPathIsFoundWhenNoneIsBesideTheBridge) {
  if (kOnWindows) GTEST_SKIP() << "Windows finds an installed editor through App Paths, not PATH (see AppPaths)";
  Sandbox sb({.copyEditor = false});
  fs::path editor = installEditor(sb, "installed editor");
  // A decoy earlier on PATH that is not executable is passed over.
  fs::create_directories(sb.dir() / "decoy");
  std::ofstream(sb.dir() / "decoy" / "vemo") << "not a program\n";
  fs::permissions(sb.dir() / "decoy" / "vemo", fs::perms::owner_read | fs::perms::owner_write);
  const char* inherited = std::getenv("PATH");
  std::string path = (sb.dir() / "decoy").string() + kPathListSeparator + editor.parent_path().string() +
                     kPathListSeparator + (inherited ? inherited : "/usr/bin:/bin");
  auto bridge = sb.startBridge({}, {{"PATH", path}});
  ASSERT_TRUE(bridge);
  expectInstalledEditorServes(sb, *bridge);
}

TEST(Install, NoEditorAnywhereFailsAtOnceWithTheLauncherReason) {
  if (readInstallEntry(InstallRoot::CurrentUser) || readInstallEntry(InstallRoot::LocalMachine))
    GTEST_SKIP() << "an editor is registered under App Paths on this machine";
  Sandbox sb({.copyEditor = false});
  // A PATH without any editor on it (the POSIX stand-in for App Paths).
  fs::create_directories(sb.dir() / "empty");
  auto bridge = sb.startBridge({}, {{"PATH", (sb.dir() / "empty").string()}});
  ASSERT_TRUE(bridge);
  // Each platform names its own files, and POSIX the PATH it searched.
  const std::string notFound = kOnWindows ? "VEMO (vemo.exe) was found neither next to vemo-mcp.exe nor as installed"
                                          : "VEMO (vemo) was found neither next to vemo-mcp nor on PATH";
  bridge->writeLine(toolCall("1", "echo", R"({"text":"x"})"));
  auto line = bridge->readLine();
  ASSERT_TRUE(line) << bridge->stderrText();
  Reply reply = parseReply(*line).value_or(Reply{});
  EXPECT_EQ(reply.idText, "1");
  EXPECT_EQ(reply.code, -32603);
  EXPECT_EQ(reply.message, "Cannot reach VEMO: " + notFound + ". Ask the user to start Vemora.");
  // Start-up could not regenerate the manifest for the same reason.
  EXPECT_TRUE(bridge->waitForStderr("vemo-mcp: writing the MCP manifest\nvemo-mcp: " + notFound + "\n"))
      << bridge->stderrText();
  EXPECT_TRUE(bridge->waitForStderr("vemo-mcp: cannot connect: " + notFound + "\n")) << bridge->stderrText();
  EXPECT_FALSE(sb.editorLogExists());
}

// Puts back the entries as they were before the test (an editor really
// installed on the machine keeps its registration), whatever happens.
class InstallEntryRestore {
 public:
  InstallEntryRestore()
      : user_(readInstallEntry(InstallRoot::CurrentUser)), machine_(readInstallEntry(InstallRoot::LocalMachine)) {}
  ~InstallEntryRestore() {
    restore(InstallRoot::CurrentUser, user_);
    restore(InstallRoot::LocalMachine, machine_);
  }

 private:
  static void restore(InstallRoot root, const std::optional<std::string>& value) {
    std::string error;
    if (value)
      setInstallEntry(root, *value, error);
    else
      removeInstallEntry(root);
  }
  std::optional<std::string> user_;
  std::optional<std::string> machine_;
};

struct AppPathsCase {
  const char* name;
  bool quoted;
  bool staleUserEntry;  // the per-user entry names a file that is gone; the machine's is right
};

class AppPaths : public ::testing::TestWithParam<AppPathsCase> {};

TEST_P(AppPaths, EditorIsFoundThroughTheInstallEntry) {
  std::string error;
  if (!kOnWindows) GTEST_SKIP() << "POSIX has no App Paths registry (see Install.EditorOnPathIsFound...)";
  const AppPathsCase& c = GetParam();
  Sandbox sb({.copyEditor = false});
  fs::path editor = installEditor(sb, "Installed Vemo");
  InstallEntryRestore restore;
  // Appended rather than "\"" + ...: GCC 12 warns falsely (-Wrestrict) on that.
  std::string value = editor.string();
  if (c.quoted) value = std::string(1, '"').append(value).append(1, '"');
  if (c.staleUserEntry) {
    ASSERT_TRUE(setInstallEntry(InstallRoot::CurrentUser, (sb.dir() / "gone" / "vemo.exe").string(), error)) << error;
    bool accessDenied = false;
    if (!setInstallEntry(InstallRoot::LocalMachine, value, error, &accessDenied) && accessDenied)
      GTEST_SKIP() << "the machine's App Paths entry needs administrator rights: " << error;
    ASSERT_TRUE(error.empty()) << error;
  } else {
    ASSERT_TRUE(setInstallEntry(InstallRoot::CurrentUser, value, error)) << error;
  }
  auto bridge = sb.startBridge();
  ASSERT_TRUE(bridge);
  expectInstalledEditorServes(sb, *bridge);
}

INSTANTIATE_TEST_SUITE_P(Entries, AppPaths,
                         ::testing::Values(AppPathsCase{"UserEntry", false, false},
                                           AppPathsCase{"QuotedUserEntry", true, false},
                                           AppPathsCase{"StaleUserEntryFallsBackToMachine", false, true}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace vemo::e2e
