// Writing one line in pieces, and what a failed write to standard output does.

#include "host/channels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vemo {
namespace {

TEST(WriteLineInPieces, WritesAtMostOneMebibytePerCallAndAppendsTheNewline) {
  const std::string message(3 * writePieceBytes, 'm');
  std::vector<std::size_t> sizes;
  std::string written;
  EXPECT_TRUE(writeLineInPieces(message, [&](const char* data, std::size_t size) -> long long {
    sizes.push_back(size);
    written.append(data, size);
    return static_cast<long long>(size);
  }));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{writePieceBytes, writePieceBytes, writePieceBytes, 1}));
  EXPECT_EQ(written, message + "\n");
}

TEST(WriteLineInPieces, ContinuesAfterShortAndEmptyWritesAndStopsAtAFailure) {
  std::string written;
  int calls = 0;
  EXPECT_TRUE(writeLineInPieces("abcdef", [&](const char* data, std::size_t size) -> long long {
    ++calls;
    if (calls == 2) return 0;  // nothing taken: the same bytes again
    const std::size_t take = size < 2 ? size : 2;
    written.append(data, take);
    return static_cast<long long>(take);
  }));
  EXPECT_EQ(written, "abcdef\n");

  calls = 0;
  EXPECT_FALSE(writeLineInPieces(std::string(writePieceBytes + 5, 'x'), [&](const char*, std::size_t size) {
    ++calls;
    return calls == 1 ? static_cast<long long>(size) : -1LL;
  }));
  EXPECT_EQ(calls, 2);
}

#ifndef _WIN32
TEST(WriteToClientDeathTest, AFailedWriteEndsTheProcessWithStatusZero) {
  EXPECT_EXIT(
      {
        prepareChannels();
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        ::close(fds[0]);  // nobody will read: the write fails with EPIPE, not a signal
        ::dup2(fds[1], STDOUT_FILENO);
        writeToClient("lost");
        std::abort();
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace vemo
