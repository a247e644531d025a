// What a failed write to standard output does to the bridge: a closed pipe
// fails the write with EPIPE, which only POSIX turns into a signal first.

#include "host/bridge_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace vemo {
namespace {

TEST(WriteToClientDeathTest, AFailedWriteEndsTheProcessWithStatusZero) {
  EXPECT_EXIT(
      {
        prepareChannels();
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        ::close(fds[0]);  // nobody will read: the write fails with EPIPE, not a signal
        ::dup2(fds[1], STDOUT_FILENO);
        // No editor and no start: the request's error reply is the write.
        MCPBridgeHost host("{}", std::nullopt, (std::filesystem::temp_directory_path() / "vemo-none").string(), false);
        host.postEvent(BridgeEventKind::ClientData,
                       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})"
                       "\n",
                       0);
        host.processEvents();
        std::abort();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vemo
