// The COM apartment guard: nesting on one thread and balancing its calls.
// Each case runs on a fresh thread, whose apartment state starts clean.
#include "platform/com.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "platform/com_test.h"
#include "platform/debug_sink.h"

namespace vemo {
namespace {

using testing::RecordingDebugSink;

TEST(ComApartmentGuard, NestedGuardLeavesTheApartmentToTheFirst) {
  RecordingDebugSink sink;
  onFreshThread([] {
    std::optional<ComApartmentGuard> first(std::in_place);
    EXPECT_TRUE(first->owns());
    {
      ComApartmentGuard second;
      EXPECT_FALSE(second.owns());
    }
    first.reset();
    // The first guard has left; a new one enters again.
    ComApartmentGuard third;
    EXPECT_TRUE(third.owns());
  });
  EXPECT_EQ(sink.messages, std::vector<std::string>{"COM already initialized"});
}

TEST(ComApartmentGuard, FlagIsPerThread) {
  ComApartmentGuard mainGuard;
  onFreshThread([] {
    ComApartmentGuard other;
    EXPECT_TRUE(other.owns());
  });
}

}  // namespace
}  // namespace vemo
