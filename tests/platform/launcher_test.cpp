// The launcher: command-line quoting, where the editor is looked for, and
// starting a real child program with and without waiting for it.

#include "platform/launcher.h"

#include "platform/launcher_testing.h"
#include "host/test_support.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vemo {
namespace {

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

class LauncherTest : public ::testing::Test {
 protected:
  void TearDown() override { setEditorExecutableForTesting(std::nullopt); }
  testing::TempDir dir;
};

TEST_F(LauncherTest, PrefersTheEditorBesideTheBridgeAndSkipsAFolderOfThatName) {
  const std::filesystem::path beside = dir / editorExecutableName;
  std::ofstream(beside) << "x";
  EXPECT_EQ(findEditorExecutableBeside(dir.path()), beside);

  testing::TempDir other;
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
  EXPECT_TRUE(launchEditor({"--exit", "0"}, 10000, error)) << error;
  EXPECT_TRUE(error.empty());

  EXPECT_FALSE(launchEditor({"--exit", "1"}, 10000, error));
  EXPECT_EQ(error, "VEMO failed to write the MCP manifest");

  // Still running past a short wait: a failure, and the child goes on.
  error.clear();
  const std::filesystem::path report = dir / "late-report";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(launchEditor({"--sleep", "700"}, 100, error));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(650));
  EXPECT_EQ(error, "VEMO failed to write the MCP manifest");
}

TEST_F(LauncherTest, ALaunchWithoutWaitReturnsAtOnceAndTheChildRuns) {
  setEditorExecutableForTesting(testing::testChildPath());
  const std::filesystem::path report = dir / "report";
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(launchEditor({"--report", report.string()}, std::nullopt, error)) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(testing::waitForFile(report, std::chrono::seconds(10)));
#ifndef _WIN32
  // A session of its own, not our child (so never our zombie), standard
  // streams on /dev/null and no other descriptor of ours.
  const std::string text = testing::readFile(report);
  EXPECT_EQ(text.find(fmt::format("ppid={} ", ::getpid())), std::string::npos) << text;
  EXPECT_EQ(text.find(fmt::format("sid={} ", ::getsid(0))), std::string::npos) << text;
  EXPECT_NE(text.find("\nfds=0n 1n 2n \n"), std::string::npos) << text;
#endif
}

#ifdef _WIN32
// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE redirected, for this process only,
// to scratch keys, so the test never touches the real App Paths entries.
class AppPathsTest : public LauncherTest {
 protected:
  void SetUp() override {
    const std::wstring base = L"Software\\vemo-mcp-test-" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, (base + L"\\cu").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &user_, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, (base + L"\\lm").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &machine_, nullptr),
              ERROR_SUCCESS);
    base_ = base;
    ASSERT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, user_), ERROR_SUCCESS);
    ASSERT_EQ(::RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_), ERROR_SUCCESS);
  }
  void TearDown() override {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    ::RegCloseKey(user_);
    ::RegCloseKey(machine_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
    LauncherTest::TearDown();
  }
  static void setAppPath(HKEY root, const std::wstring& value) {
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    ASSERT_EQ(::RegSetKeyValueW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vemo.exe",
                                nullptr, REG_SZ, value.c_str(), bytes),
              ERROR_SUCCESS);
  }
  HKEY user_ = nullptr;
  HKEY machine_ = nullptr;
  std::wstring base_;
};

TEST_F(AppPathsTest, UserEntryFirstQuotesStrippedStaleEntriesSkipped) {
  const std::filesystem::path userEditor = dir / "user-vemo.exe";
  const std::filesystem::path machineEditor = dir / "machine-vemo.exe";
  std::ofstream(userEditor) << "x";
  std::ofstream(machineEditor) << "x";
  EXPECT_EQ(findEditorInAppPaths(), std::filesystem::path());

  setAppPath(machine_, machineEditor.wstring());
  EXPECT_EQ(findEditorInAppPaths(), machineEditor);
  setAppPath(user_, L"\"" + userEditor.wstring() + L"\"");
  EXPECT_EQ(findEditorInAppPaths(), userEditor);
  setAppPath(user_, (dir / "gone.exe").wstring());  // no longer there: the machine entry is next
  EXPECT_EQ(findEditorInAppPaths(), machineEditor);
  setAppPath(machine_, L"\"");  // a lone quote stays as it is and names no file
  EXPECT_EQ(findEditorInAppPaths(), std::filesystem::path());

  // The editor beside the bridge wins over the registry.
  setAppPath(user_, userEditor.wstring());
  testing::TempDir bridge;
  std::ofstream(bridge / "vemo.exe") << "x";
  EXPECT_EQ(findEditorExecutableBeside(bridge.path()), bridge / "vemo.exe");
}
#else
// Our children that have ended and were never collected.
int zombieChildren() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = testing::readFile(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid() && state == 'Z') {
      ++count;
    }
  }
  return count;
}

TEST_F(LauncherTest, AChildLeftRunningAfterTheWaitIsStillCollectedWhenItEnds) {
  setEditorExecutableForTesting(testing::testChildPath());
  std::string error;
  EXPECT_FALSE(launchEditor({"--sleep", "200"}, 50, error));
  EXPECT_TRUE(launchEditor({"--exit", "0"}, std::nullopt, error));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(zombieChildren(), 0);
}

TEST_F(LauncherTest, InstalledEditorIsTheFirstExecutableFileOnPath) {
  const char* saved = std::getenv("PATH");
  const std::string savedPath = saved ? saved : "";
  testing::TempDir a, b, c;
  std::ofstream(a / "vemo") << "not executable";
  std::filesystem::create_directory(b / "vemo");
  std::ofstream(c / "vemo") << "#!/bin/sh\n";
  ::chmod((c / "vemo").c_str(), 0755);
  ::setenv("PATH", (":" + a.path().string() + ":" + b.path().string() + ":" + c.path().string()).c_str(), 1);
  EXPECT_EQ(findEditorInAppPaths(), c / "vemo");
  ::setenv("PATH", a.path().c_str(), 1);
  EXPECT_EQ(findEditorInAppPaths(), std::filesystem::path());

  // Relative entries name folders below wherever we were started, like the
  // empty one: an editor there is not taken.
  const std::filesystem::path savedFolder = std::filesystem::current_path();
  std::filesystem::current_path(c.path());
  std::filesystem::create_directory(c / "sub");
  std::filesystem::copy_file(c / "vemo", c / "sub" / "vemo");
  ::setenv("PATH", ".:sub:./sub", 1);
  EXPECT_EQ(findEditorInAppPaths(), std::filesystem::path());
  std::filesystem::current_path(savedFolder);
  ::setenv("PATH", savedPath.c_str(), 1);
}
#endif

}  // namespace
}  // namespace vemo
