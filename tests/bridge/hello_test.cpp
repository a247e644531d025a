// The hello sent first on every editor connection, and the version it carries.
#include "bridge/hello.h"
#include "version/version.h"

#include <gtest/gtest.h>

namespace vemo {
namespace {

TEST(Hello, CarriesVersionAndArguments) {
  EXPECT_EQ(buildHello({}), R"({"vemo_bridge":1,"bridge_version":")" VEMO_VERSION_TEXT R"(","args":[]})");
  EXPECT_EQ(buildHello({"--profile", "core"}),
            R"({"vemo_bridge":1,"bridge_version":")" VEMO_VERSION_TEXT R"(","args":["--profile","core"]})");
  // Arguments are texts in JSON: escaped where needed, ill-formed bytes dropped.
  EXPECT_EQ(buildHello({"a\"b\\c", "\xE9", "\xC3\xA9", ""}),
            "{\"vemo_bridge\":1,\"bridge_version\":\"" VEMO_VERSION_TEXT
            "\",\"args\":[\"a\\\"b\\\\c\",\"\",\"\xC3\xA9\",\"\"]}");
}

TEST(Version, TextFollowsTheRecord) {
  // The build computes the text from project(VERSION) by the same rule.
  EXPECT_EQ(bridgeVersion(), VEMO_VERSION_TEXT);
  EXPECT_EQ(&bridgeVersion(), &bridgeVersion());
  EXPECT_EQ(formatVersion({4, 6, 0, 0, ""}), "4.6");
  EXPECT_EQ(formatVersion({4, 6, 1, 0, ""}), "4.6.1");
  EXPECT_EQ(formatVersion({4, 6, 0, 2, "-beta"}), "4.6.0.2-beta");
  EXPECT_EQ(formatVersion({4, 6, 0, 0, "-rc1"}), "4.6-rc1");
  EXPECT_EQ(formatVersion({-1, 10, 3, 7, ""}), "-1.10.3.7");
}

}  // namespace
}  // namespace vemo
