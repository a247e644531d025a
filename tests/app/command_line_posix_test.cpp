// The real program on POSIX, where the shell sets its environment: standard
// input that ends is an orderly end of the session.

#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace vemo {
namespace {

TEST(Program, EndsWithStatusZeroWhenStandardInputEnds) {
  testing::ScratchDir dir;
  int status = -1;
  const std::string environment =
      "VEMO_MCP_ENDPOINT='" + (dir / "none.sock").string() + "' XDG_DATA_HOME='" + dir.path().string() + "'";
  EXPECT_EQ(
      testing::runProgramOutput(platformGetExePath().parent_path() / "vemo-mcp", "--no-start", status, environment),
      "");
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vemo
