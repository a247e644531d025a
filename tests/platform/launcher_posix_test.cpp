// The launcher on POSIX: a started editor is detached from us, an editor
// left running is still collected, and the installed editor is the one on
// PATH.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "platform/launcher.h"
#include "platform/launcher_test.h"
#include "support/files.h"
#include "support/platform.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "support/time_scale.h"

namespace vemo {

void expectDetachedChild(const std::string& text) {
  // A session of its own, not our child (so never our zombie), standard
  // streams on /dev/null and no other descriptor of ours.
  EXPECT_EQ(text.find(fmt::format("ppid={} ", ::getpid())), std::string::npos) << text;
  EXPECT_EQ(text.find(fmt::format("sid={} ", ::getsid(0))), std::string::npos) << text;
  EXPECT_NE(text.find("\nfds=0n 1n 2n \n"), std::string::npos) << text;
}

namespace {

// Our children, running or ended and never collected.
int ourChildren() {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string stat = testing::readFile(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid()) ++count;
  }
  return count;
}

TEST_F(LauncherTest, AChildLeftRunningAfterTheWaitIsStillCollectedWhenItEnds) {
  setEditorExecutableForTesting(testing::testChildPath());
  const std::filesystem::path hold = dir / "hold";
  std::ofstream(hold) << "hold";
  const std::string longest = std::to_string(testing::scaled(std::chrono::milliseconds(30000)).count());
  std::string error;
  EXPECT_FALSE(launchEditor({"--while", hold.string(), longest, "--exit", "0"}, 50, error));
  EXPECT_TRUE(launchEditor({"--exit", "0"}, std::nullopt, error));
  std::filesystem::remove(hold);
  // Each ends at once now; one never collected stays our zombie for good.
  const auto deadline = std::chrono::steady_clock::now() + testing::scaled(std::chrono::milliseconds(10000));
  while (ourChildren() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ourChildren(), 0);
}

TEST_F(LauncherTest, InstalledEditorIsTheFirstExecutableFileOnPath) {
  testing::ScratchDir a, b, c;
  std::ofstream(a / "vemo") << "not executable";
  std::filesystem::create_directory(b / "vemo");
  std::ofstream(c / "vemo") << "#!/bin/sh\n";
  ::chmod((c / "vemo").c_str(), 0755);
  // One format, not ":" + path + ...: GCC 12 at -O3 reads the insert at the
  // front of a temporary string as an overlapping copy (-Wrestrict).
  const std::string entries = fmt::format(":{}:{}:{}", a.path().string(), b.path().string(), c.path().string());
  testing::ScopedEnv searchPath("PATH", entries.c_str());
  EXPECT_EQ(findEditorInAppPaths(), c / "vemo");
  searchPath.set(a.path().c_str());
  EXPECT_EQ(findEditorInAppPaths(), std::filesystem::path());

  // Relative entries name folders below wherever we were started, like the
  // empty one: an editor there is not taken.
  const std::filesystem::path savedFolder = std::filesystem::current_path();
  std::filesystem::current_path(c.path());
  std::filesystem::create_directory(c / "sub");
  std::filesystem::copy_file(c / "vemo", c / "sub" / "vemo");
  searchPath.set(".:sub:./sub");
  EXPECT_EQ(findEditorInAppPaths(), std::filesystem::path());
  std::filesystem::current_path(savedFolder);
}

}  // namespace
}  // namespace vemo
