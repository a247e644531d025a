// What the launcher's tests share across their platform files: the fixture,
// and the checks only one platform can make.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/launcher_testing.h"
#include "support/scratch_dir.h"

namespace vemo {

class LauncherTest : public ::testing::Test {
 protected:
  void TearDown() override { setEditorExecutableForTesting(std::nullopt); }
  testing::ScratchDir dir;
};

// Checks the stand-in child's report of a launch without wait: where the
// platform shows it, the child is detached from us.
void expectDetachedChild(const std::string& report);

}  // namespace vemo
