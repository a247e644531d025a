// What the path tests share across their platform files: the fixture, and
// the facts that differ by platform.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "platform/paths.h"
#include "platform/paths_testing.h"

namespace vemo {

class PathsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    setExePathQueryForTesting({});
    setKnownFolderQueryForTesting({});
    initExecutablePath(std::filesystem::path("unused"));
  }
};

// A folder directly under a root, and that root.
std::pair<std::filesystem::path, std::filesystem::path> folderDirectlyUnderRoot();

// Checks that names that are not UTF-8 are refused where paths are UTF-16.
void expectIllFormedNamesRefused();

}  // namespace vemo
