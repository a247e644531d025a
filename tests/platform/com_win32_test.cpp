// The COM apartment guard against the real COM: an apartment entered before
// the guard, and one of the other kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/com_test.h"
#include "platform/debug_sink.h"
#include "platform/win32.h"
// After win32.h, which fixes the macros <windows.h> is read with.
#include <objbase.h>

namespace vemo {
namespace {

using testing::RecordingDebugSink;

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

}  // namespace
}  // namespace vemo
