// The output queue toward a peer: pieces of at most 1 MiB, short and refused
// writes taken up again from the same byte, a failure that stops it, small
// messages gathered into reused buffers and large ones passed on in their
// own storage.

#include "host/output_queue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace vemo {
namespace {

IoResult done(std::size_t bytes) { return {IoStatus::Done, bytes}; }

// A writer that takes from the first slice only, as a peer without gather
// writes does.
template <typename Write>
OutputQueue::Writer frontOnly(Write write) {
  return [write](const IoSlice* slices, std::size_t) mutable { return write(slices[0].data, slices[0].size); };
}

TEST(OutputQueue, WritesAtMostOneMebibytePerCallAndAppendsTheNewline) {
  OutputQueue queue;
  const std::string message(3 * writePieceBytes, 'm');
  queue.push(message);
  EXPECT_EQ(queue.size(), message.size() + 1);
  std::vector<std::size_t> sizes;
  std::string written;
  EXPECT_EQ(queue.flush(frontOnly([&](const char* data, std::size_t size) {
    sizes.push_back(size);
    written.append(data, size);
    return done(size);
  })),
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
  while (queue.flush(frontOnly(twoAtATime)) == IoStatus::WouldBlock) {
  }
  EXPECT_EQ(written, "abcdef\ngh\nij\n");
  EXPECT_TRUE(queue.empty());

  queue.push(std::string(writePieceBytes + 5, 'x'));
  calls = 0;
  EXPECT_EQ(queue.flush(frontOnly([&](const char*, std::size_t size) {
    return ++calls == 1 ? done(size) : IoResult{IoStatus::Ended, 0};
  })),
            IoStatus::Ended);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(queue.size(), 6u);  // what the failed write did not take
}

// What one call to a gathering writer was offered.
struct Offered {
  std::vector<std::string> slices;
  std::vector<const char*> starts;
};

OutputQueue::Writer takeAll(Offered& offered) {
  return [&offered](const IoSlice* slices, std::size_t count) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
      offered.slices.emplace_back(slices[i].data, slices[i].size);
      offered.starts.push_back(slices[i].data);
      total += slices[i].size;
    }
    return done(total);
  };
}

TEST(OutputQueue, GathersSmallMessagesAndOffersALargeOneInItsOwnStorageInOneWrite) {
  OutputQueue queue;
  std::string large(100000, 'L');
  large.reserve(large.size() + 1);  // as the framer leaves it: room for the newline
  const char* largeStorage = large.data();
  queue.push(std::string("a"));
  queue.push(std::string_view("b"));
  queue.push(std::move(large));
  queue.push(std::string("c"));
  Offered offered;
  EXPECT_EQ(queue.flush(takeAll(offered)), IoStatus::Done);
  EXPECT_EQ(offered.slices, (std::vector<std::string>{"a\nb\n", std::string(100000, 'L') + "\n", "c\n"}));
  EXPECT_EQ(offered.starts[1], largeStorage);
  EXPECT_TRUE(queue.empty());
}

TEST(OutputQueue, ABufferOfferedToAWriteTakesNothingMoreAndIsReusedOnceWritten) {
  OutputQueue queue;
  queue.push(std::string("a"));
  // Refused: the bytes may still be in the hands of a write in flight.
  EXPECT_EQ(queue.flush([](const IoSlice*, std::size_t) {
    return IoResult{IoStatus::WouldBlock, 0};
  }),
            IoStatus::WouldBlock);
  queue.push(std::string("b"));
  Offered first;
  EXPECT_EQ(queue.flush(takeAll(first)), IoStatus::Done);
  EXPECT_EQ(first.slices, (std::vector<std::string>{"a\n", "b\n"}));
  queue.push(std::string("c"));
  Offered second;
  EXPECT_EQ(queue.flush(takeAll(second)), IoStatus::Done);
  ASSERT_EQ(second.starts.size(), 1u);
  EXPECT_TRUE(second.starts[0] == first.starts[0] || second.starts[0] == first.starts[1]);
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
