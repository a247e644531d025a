// Who we run as: the shape of the SID string and the session number.
#include "platform/user.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/debug_sink.h"
#include "platform/user_test.h"

namespace vemo {
namespace {

TEST(CurrentUser, SidStringAndSession) {
  testing::RecordingDebugSink sink;
  const std::string sid = currentUserSidString();
  const auto session = currentSessionId();
  ASSERT_TRUE(session.has_value());
  expectThisUsersSidAndSession(sid, *session);
  EXPECT_EQ(currentUserSidString(), sid);
  EXPECT_TRUE(sink.messages.empty());
}

}  // namespace
}  // namespace vemo
