// The COM apartment guard: nesting on one thread and balancing its calls.
// Each case runs on a fresh thread, whose apartment state starts clean.
#include "platform/com.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "platform/debug_sink.h"

#ifdef _WIN32
#include "platform/win32.h"
// After win32.h, which fixes the macros <windows.h> is read with.
#include <objbase.h>
#endif

namespace vemo {
namespace {

using testing::RecordingDebugSink;

template <typename F>
void onFreshThread(F body) {
  std::thread thread(body);
  thread.join();
}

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

#ifdef _WIN32
TEST(ComApartmentGuard, SFalseIsOwnedAndBalanced) {
  RecordingDebugSink sink;
  onFreshThread([] {
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
      ComApartmentGuard guard;  // CoInitializeEx answers S_FALSE here
      EXPECT_TRUE(guard.owns());
    }
    // Our own reference remains: the thread is still single-threaded.
    EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    ::CoUninitialize();
    // Balanced: the thread has left COM entirely and may choose again.
    EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ::CoUninitialize();
  });
  EXPECT_TRUE(sink.messages.empty());
}

TEST(ComApartmentGuard, FailureIsReportedAndNotOwned) {
  RecordingDebugSink sink;
  onFreshThread([] {
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      ComApartmentGuard guard;
      EXPECT_FALSE(guard.owns());
    }
    // The guard did not uninitialize our multi-threaded apartment.
    EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    ::CoUninitialize();
    ::CoUninitialize();
  });
  EXPECT_EQ(sink.messages, std::vector<std::string>{"CoInitializeEx failed: RPC_E_CHANGED_MODE"});
}
#endif

}  // namespace
}  // namespace vemo
