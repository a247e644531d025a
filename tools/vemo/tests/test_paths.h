// Temporary paths for tests that no concurrent run of the same test (another
// build folder, another user of the machine's temp folder) can share, yet
// that a death test's child process arrives at too.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/scoped_env.h"
#include "system.h"

namespace vemo::editor {

inline std::filesystem::path uniqueTempPath(const std::string& what) {
  // The first process of the run names the tag; a death test's child,
  // started anew on Windows, inherits it through the environment.
  const char* inherited = std::getenv("VEMO_EDITOR_TEST_RUN");
  std::string run = inherited != nullptr ? inherited : std::to_string(currentProcessId());
  if (inherited == nullptr) {
    vemo::testing::setEnv("VEMO_EDITOR_TEST_RUN", run.c_str());
  }
  return std::filesystem::temp_directory_path() /
         ("vemo-editor-" + what + "-" + run + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

}  // namespace vemo::editor
