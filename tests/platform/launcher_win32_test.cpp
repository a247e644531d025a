// The launcher on Windows: the installed editor is found through the App
// Paths entries, the user's before the machine's.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/launcher.h"
#include "platform/launcher_test.h"
#include "platform/win32.h"
#include "support/scratch_dir.h"

namespace vemo {

// A started child's report carries nothing that tells a detached process.
void expectDetachedChild(const std::string&) {}

namespace {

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
    ASSERT_EQ(::RegSetKeyValueW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vemo.exe", nullptr,
                                REG_SZ, value.c_str(), bytes),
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
  testing::ScratchDir bridge;
  std::ofstream(bridge / "vemo.exe") << "x";
  EXPECT_EQ(findEditorExecutableBeside(bridge.path()), bridge / "vemo.exe");
}

}  // namespace
}  // namespace vemo
