// The output queue toward a peer: pieces of at most 1 MiB, short and refused
// writes taken up again from the same byte, a failure that stops it; and what
// a failed write to standard output does to the bridge (channels_posix_test).

#include "host/bridge_host.h"
#include "host/output_queue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace vemo {
namespace {

IoResult done(std::size_t bytes) { return {IoStatus::Done, bytes}; }

TEST(OutputQueue, WritesAtMostOneMebibytePerCallAndAppendsTheNewline) {
  OutputQueue queue;
  const std::string message(3 * writePieceBytes, 'm');
  queue.push(message);
  EXPECT_EQ(queue.size(), message.size() + 1);
  std::vector<std::size_t> sizes;
  std::string written;
  EXPECT_EQ(queue.flush([&](const char* data, std::size_t size) {
    sizes.push_back(size);
    written.append(data, size);
    return done(size);
  }),
            IoStatus::Done);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{writePieceBytes, writePieceBytes, writePieceBytes, 1}));
  EXPECT_EQ(written, message + "\n");
  EXPECT_TRUE(queue.empty());
}

TEST(OutputQueue, TakesUpShortAndRefusedWritesFromTheSameByteAndStopsAtAFailure) {
  OutputQueue queue;
  queue.push(std::string_view("abcdef"));
  queue.push(std::string("gh"));
  queue.push(std::string_view("ij"));
  std::string written;
  int calls = 0;
  const auto twoAtATime = [&](const char* data, std::size_t size) {
    if (++calls % 3 == 0) return IoResult{IoStatus::WouldBlock, 0};  // the peer is full for now
    const std::size_t take = size < 2 ? size : 2;
    written.append(data, take);
    return done(take);
  };
  while (queue.flush(twoAtATime) == IoStatus::WouldBlock) {
  }
  EXPECT_EQ(written, "abcdef\ngh\nij\n");
  EXPECT_TRUE(queue.empty());

  queue.push(std::string(writePieceBytes + 5, 'x'));
  calls = 0;
  EXPECT_EQ(queue.flush([&](const char*, std::size_t size) {
    return ++calls == 1 ? done(size) : IoResult{IoStatus::Ended, 0};
  }),
            IoStatus::Ended);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(queue.size(), 6u);  // what the failed write did not take
}

TEST(OutputQueue, SaysFullFromItsBoundOn) {
  OutputQueue queue;
  queue.push(std::string(outputHighWater - 2, 'a'));
  EXPECT_FALSE(queue.full());
  queue.push(std::string_view(""));
  EXPECT_TRUE(queue.full());
  queue.clear();
  EXPECT_TRUE(queue.empty());
  EXPECT_FALSE(queue.full());
}

}  // namespace
}  // namespace vemo
