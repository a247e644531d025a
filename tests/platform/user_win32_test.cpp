#include <gtest/gtest.h>

#include <regex>

#include "platform/user_test.h"

namespace vemo {

// A local or domain account's SID; any session number will do.
void expectThisUsersSidAndSession(const std::string& sid, uint64_t) {
  EXPECT_TRUE(std::regex_match(sid, std::regex(R"(S-1-5-21(-\d+){4})"))) << sid;
}

}  // namespace vemo
