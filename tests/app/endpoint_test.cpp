// The endpoint name: the hash both programs compute, the name's format, and
// the environment override.
#include "app/endpoint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include "platform/user.h"
#include "support/scoped_env.h"

namespace vemo {
namespace {

TEST(EndpointHash, KnownVectors) {
  const struct {
    std::string bytes;
    uint64_t hash;
  } cases[] = {
      {"", 0xc40caf4c55f71fd3ull},
      {"abc", 0xf9cb7b7b81870c95ull},
      {"S-1-5-21-1-2-3-1001", 0xd1462d39603032b0ull},
      // Bytes from 0x80 up are widened as negative values.
      {"\xFF", 0x77e684819d688a24ull},
      {"\x80"
       "a",
       0x3bef1e8dec51f7c0ull},
  };
  for (const auto& c : cases) EXPECT_EQ(endpointHash(c.bytes), c.hash) << c.bytes;
}

TEST(EndpointName, Format) {
  EXPECT_EQ(endpointName("S-1-5-21-1-2-3-1001", 1), "\\\\.\\pipe\\vemo-mcp-d1462d39603032b0-1");
  EXPECT_EQ(endpointName("S-1-5-21-1-2-3-1001", 0), "\\\\.\\pipe\\vemo-mcp-d1462d39603032b0-0");
  // Leading zeros keep the hash at 16 digits.
  EXPECT_EQ(endpointName("S-1-22-1-2", 4294967294u), "\\\\.\\pipe\\vemo-mcp-0686fe114b3374f0-4294967294");
}

// Sets or removes VEMO_MCP_ENDPOINT for the life of the object.
testing::ScopedEnv endpointVariable(const char* value) { return {"VEMO_MCP_ENDPOINT", value}; }

TEST(ResolveEndpoint, OverrideIsUsedAsItStands) {
  for (const char* value : {"\\\\.\\pipe\\custom", "not a pipe name at all", "/tmp/editor.sock"}) {
    const auto env = endpointVariable(value);
    EXPECT_EQ(resolveEndpoint(), value);
  }
}

TEST(ResolveEndpoint, ComputedFromUserAndSessionWhenNoOverride) {
  const std::string computed = endpointName(currentUserSidString(), currentSessionId().value());
  EXPECT_TRUE(std::regex_match(computed, std::regex(R"(\\\\\.\\pipe\\vemo-mcp-[0-9a-f]{16}-\d+)"))) << computed;
  {
    const auto env = endpointVariable(nullptr);
    EXPECT_EQ(resolveEndpoint(), computed);
  }
  // Set but empty counts as not set.
  const auto env = endpointVariable("");
  EXPECT_EQ(resolveEndpoint(), computed);
}

}  // namespace
}  // namespace vemo
