// The endpoint name: the hash both programs compute, the name's format, and
// the environment override.
#include "app/endpoint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include "platform/user.h"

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
      {"\x80" "a", 0x3bef1e8dec51f7c0ull},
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
class ScopedEndpointVariable {
 public:
  explicit ScopedEndpointVariable(const char* value) {
    if (const char* old = std::getenv(kName)) old_ = old;
    set(value);
  }
  ~ScopedEndpointVariable() { set(old_ ? old_->c_str() : nullptr); }

 private:
  static constexpr const char* kName = "VEMO_MCP_ENDPOINT";
  static void set(const char* value) {
#ifdef _WIN32
    // An empty value removes the variable from the C run-time's environment.
    _putenv_s(kName, value ? value : "");
#else
    if (value) {
      ::setenv(kName, value, 1);
    } else {
      ::unsetenv(kName);
    }
#endif
  }
  std::optional<std::string> old_;
};

TEST(ResolveEndpoint, OverrideIsUsedAsItStands) {
  for (const char* value : {"\\\\.\\pipe\\custom", "not a pipe name at all", "/tmp/editor.sock"}) {
    ScopedEndpointVariable env(value);
    EXPECT_EQ(resolveEndpoint(), value);
  }
}

TEST(ResolveEndpoint, ComputedFromUserAndSessionWhenNoOverride) {
  const std::string computed = endpointName(currentUserSidString(), currentSessionId().value());
  EXPECT_TRUE(std::regex_match(computed, std::regex(R"(\\\\\.\\pipe\\vemo-mcp-[0-9a-f]{16}-\d+)"))) << computed;
  {
    ScopedEndpointVariable env(nullptr);
    EXPECT_EQ(resolveEndpoint(), computed);
  }
#ifndef _WIN32
  // Set but empty counts as not set. (Windows cannot hold an empty variable
  // in the C run-time's environment.)
  ScopedEndpointVariable env("");
  EXPECT_EQ(resolveEndpoint(), computed);
#endif
}

}  // namespace
}  // namespace vemo
