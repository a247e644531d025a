// What a failed write to standard output does to the bridge: a closed pipe
// fails the write with EPIPE, which only POSIX turns into a signal first.

#include "host/bridge_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vemo {
namespace {

TEST(WriteToClientDeathTest, AFailedWriteEndsTheProcessWithStatusZero) {
  EXPECT_EXIT(
      {
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        ::close(fds[0]);  // nobody will read: the write fails with EPIPE, not a signal
        ::dup2(fds[1], STDOUT_FILENO);
        // No editor and no start: the request's error reply is the write.
        const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})"
                                    "\n";
        if (::pipe(fds) != 0 || ::write(fds[1], request.data(), request.size()) != ssize_t(request.size()))
          std::abort();
        ::close(fds[1]);
        ::dup2(fds[0], STDIN_FILENO);
        MCPBridgeHost host("{}", std::nullopt, (std::filesystem::temp_directory_path() / "vemo-none").string(), false);
        host.run();
        std::abort();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vemo
