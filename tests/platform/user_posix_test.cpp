#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/user_test.h"

namespace vemo {

// The stand-in SID names the effective user; the session is the audit one.
void expectThisUsersSidAndSession(const std::string& sid, uint64_t session) {
  EXPECT_EQ(sid, "S-1-22-1-" + std::to_string(::geteuid()));
  // The kernel's "no session" value and an unreadable file both mean 0.
  uint64_t expected = 0;
  std::ifstream("/proc/self/sessionid") >> expected;
  if (expected == 4294967295u) expected = 0;
  EXPECT_EQ(session, expected);
}

}  // namespace vemo
