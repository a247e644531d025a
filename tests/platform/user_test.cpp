// Who we run as: the shape of the SID string and the session number.
#include "platform/user.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/debug_sink.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vemo {
namespace {

TEST(CurrentUser, SidStringAndSession) {
  testing::RecordingDebugSink sink;
  const std::string sid = currentUserSidString();
  const auto session = currentSessionId();
  ASSERT_TRUE(session.has_value());
#ifdef _WIN32
  EXPECT_TRUE(std::regex_match(sid, std::regex(R"(S-1-5-21(-\d+){4})"))) << sid;
#else
  EXPECT_EQ(sid, "S-1-22-1-" + std::to_string(::geteuid()));
  // The kernel's "no session" value and an unreadable file both mean 0.
  uint64_t expected = 0;
  std::ifstream("/proc/self/sessionid") >> expected;
  if (expected == 4294967295u) expected = 0;
  EXPECT_EQ(*session, expected);
#endif
  EXPECT_EQ(currentUserSidString(), sid);
  EXPECT_TRUE(sink.messages.empty());
}

}  // namespace
}  // namespace vemo
