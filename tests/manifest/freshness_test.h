// What the freshness tests share across their platform files: the fixture,
// and the steps that differ by platform.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/launcher_testing.h"
#include "manifest/freshness.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace vemo {

class FreshnessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    setEditorExecutableForTesting(std::nullopt);
    ManifestLock::setWaitForTesting(std::chrono::milliseconds(60000));
  }
  testing::ScratchDir runtime;
  testing::ScratchDir dir;
  // A lock file of our own, so tests running side by side (and their
  // children, who inherit the variable) never meet on it. Windows keeps its
  // lock elsewhere and never reads the variable.
  testing::ScopedEnv runtimeVariable{"XDG_RUNTIME_DIR", runtime.path().string().c_str()};
};

// Sets the last-write time as a Windows file time (100-ns ticks since 1601).
void setFileTime(const std::filesystem::path& path, int64_t ticks);

// Checks what reading a file reports when its status query fails for another
// reason than "not found", where the platform can make one fail so.
void expectAFailedStatusQueryIsReported(const std::filesystem::path& dir);

// Adds to `refused` the files in `dir` that exist but are not regular files,
// with the reason a read gives, for the kinds the platform has.
void addFilesThatAreNotRegular(const std::filesystem::path& dir,
                               std::vector<std::pair<std::filesystem::path, std::string>>& refused);

}  // namespace vemo
