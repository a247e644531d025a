// The launcher: command-line quoting, where the editor is looked for, and
// starting a real child program with and without waiting for it.

#include "platform/launcher.h"

#include "platform/launcher_test.h"
#include "platform/launcher_testing.h"
#include "platform/text.h"
#include "support/files.h"
#include "support/platform.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "support/stream_capture.h"
#include "support/time_scale.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace vemo {
namespace {

// The most a test child waits to be released: a guard, never reached.
std::string longest() { return std::to_string(testing::scaled(std::chrono::milliseconds(30000)).count()); }
// A wait for a child that ends at once: a guard, never reached.
uint32_t generous() { return static_cast<uint32_t>(testing::scaled(std::chrono::milliseconds(10000)).count()); }

std::string narrow(const std::u16string& wide) {
  std::string text;
  for (char16_t unit : wide) text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  return text;
}

struct CommandLineCase {
  std::vector<std::string> entries;
  bool firstIsProgram;
  std::string expected;
};

TEST(BuildCommandLine, QuotesExactlyWhereTheRuntimeNeedsIt) {
  const CommandLineCase cases[] = {
      {{R"(C:\Program Files\Vemora\vemo.exe)", "--write-mcp-manifest",
        R"(C:\Users\user1\AppData\Local\vemo\mcp_manifest.json)"},
       true,
       R"("C:\Program Files\Vemora\vemo.exe" --write-mcp-manifest C:\Users\user1\AppData\Local\vemo\mcp_manifest.json)"},
      {{"plain"}, true, R"("plain")"},  // the program is always quoted
      {{"p", ""}, true, R"("p" "")"},
      {{"a b"}, false, R"("a b")"},
      {{"a\"b"}, false, R"("a\"b")"},
      {{"a \\"}, false, R"("a \\")"},
      {{"a\\\"b"}, false, R"("a\\\"b")"},
      {{"a\\\\ b"}, false, R"("a\\ b")"},  // backslashes not before a quote stay single
      {{"x", "-_./\\:+@09AZaz"}, false, R"(x -_./\:+@09AZaz)"},
      {{"a,b", "tab\tx"}, false, "\"a,b\" \"tab\tx\""},
      {{}, true, ""},
  };
  for (const CommandLineCase& c : cases) {
    EXPECT_EQ(narrow(buildCommandLine(c.entries, c.firstIsProgram)), c.expected) << c.expected;
  }
}

TEST(BuildCommandLine, KeepsNonAsciiAsUtf16AndRefusesBrokenUtf8) {
  EXPECT_EQ(buildCommandLine({"\xC3\xA9"}, false), u"\"\u00E9\"");
  EXPECT_THROW(buildCommandLine({"\xE9"}, false), IConvError);
}

TEST_F(LauncherTest, PrefersTheEditorBesideTheBridgeAndSkipsAFolderOfThatName) {
  const std::filesystem::path beside = dir / editorExecutableName;
  std::ofstream(beside) << "x";
  EXPECT_EQ(findEditorExecutableBeside(dir.path()), beside);

  testing::ScratchDir other;
  std::filesystem::create_directory(other / editorExecutableName);
  EXPECT_EQ(findEditorExecutableBeside(other.path()), findEditorInAppPaths());
}

TEST_F(LauncherTest, ReportsAMissingEditorWithTheInstallationText) {
  setEditorExecutableForTesting(std::filesystem::path());
  std::string error = "before";
  EXPECT_FALSE(launchEditor({}, std::nullopt, error));
  EXPECT_EQ(error, testing::kEditorNotFound);
}

TEST_F(LauncherTest, AnExecutableThatCannotStartGivesTheSystemCode) {
  std::string error;
  EXPECT_FALSE(launchExecutable(dir / "missing-program", {}, std::nullopt, error));
  EXPECT_EQ(error, "Cannot start VEMO (error 2)");
  error.clear();
  EXPECT_FALSE(launchExecutable(dir / "missing-program", {}, 1000, error));
  EXPECT_EQ(error, "Cannot start VEMO (error 2)");
}

TEST_F(LauncherTest, WaitSucceedsOnlyForExitStatusZeroWithinTheWait) {
  setEditorExecutableForTesting(testing::testChildPath());
  std::string error;
  EXPECT_TRUE(launchEditor({"--exit", "0"}, generous(), error)) << error;
  EXPECT_TRUE(error.empty());

  EXPECT_FALSE(launchEditor({"--exit", "1"}, generous(), error));
  EXPECT_EQ(error, "VEMO failed to write the MCP manifest");

  // Still running past a short wait: a failure, and the child goes on. It
  // ends with status 0 only once the test lets it, so a launcher that waited
  // past its limit would have seen a success.
  error.clear();
  const std::filesystem::path hold = dir / "hold";
  std::ofstream(hold) << "hold";
  EXPECT_FALSE(launchEditor({"--while", hold.string(), longest(), "--exit", "0"}, 100, error));
  EXPECT_EQ(error, "VEMO failed to write the MCP manifest");
  std::filesystem::remove(hold);
}

TEST_F(LauncherTest, ALaunchWithoutWaitReturnsAtOnceAndTheChildRuns) {
  setEditorExecutableForTesting(testing::testChildPath());
  const std::filesystem::path report = dir / "report";
  const std::filesystem::path hold = dir / "hold";
  std::ofstream(hold) << "hold";
  std::string error;
  ASSERT_TRUE(launchEditor({"--while", hold.string(), longest(), "--report", report.string()}, std::nullopt, error))
      << error;
  // The child reports only once let go: the launch returned before it ended.
  EXPECT_FALSE(std::filesystem::exists(report));
  std::filesystem::remove(hold);
  ASSERT_TRUE(testing::waitForFile(report, testing::scaled(std::chrono::milliseconds(10000))));
  expectDetachedChild(testing::readFile(report));
}

}  // namespace
}  // namespace vemo
