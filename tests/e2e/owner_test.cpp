// The owner check with the real bridge: an endpoint of the right name served
// by another user is refused before a single byte is sent to it.
#include <gtest/gtest.h>

#include "e2e/foreign_server.h"
#include "e2e/messages.h"
#include "e2e/sandbox.h"

namespace vemo::e2e {
namespace {

class Owner : public ForeignEndpointTest {};

TEST_F(Owner, EndpointServedByAnotherUserIsRefusedAndGetsNoByte) {
  const std::string& socketPath = foreign_->socketPath();

  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({"--no-start"}, {{"VEMO_MCP_ENDPOINT", socketPath}});
  ASSERT_TRUE(bridge);
  bridge->writeLine(initializeRequest("1"));
  bridge->writeLine(toolCall("2", "echo", R"({"text":"secret"})"));
  auto init = bridge->readLine();
  ASSERT_TRUE(init);
  auto reply = parseReply(bridge->readLine().value_or("")).value_or(Reply{});
  EXPECT_EQ(reply.idText, "2");
  EXPECT_EQ(reply.code, -32603);
  EXPECT_EQ(reply.message, "Cannot reach VEMO: The endpoint " + socketPath +
                               " belongs to another user. Ask the user to start Vemora.");
  EXPECT_TRUE(
      bridge->waitForStderr("vemo-mcp: cannot connect: The endpoint " + socketPath + " belongs to another user\n"))
      << bridge->stderrText();
  EXPECT_EQ(foreign_->server().readLine(), std::optional<std::string>("received 0"));
  EXPECT_EQ(foreign_->server().waitForExit(), std::optional<int>(0));
  bridge->closeStdin();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
}

}  // namespace
}  // namespace vemo::e2e
