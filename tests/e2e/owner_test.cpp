// The owner check with the real bridge: an endpoint of the right name served
// by another user is refused before a single byte is sent to it, and one
// that is no pipe at all, or that the system will not let us open, is
// refused for what it is.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "e2e/foreign_server.h"
#include "e2e/messages.h"
#include "e2e/sandbox.h"
#include "support/denied_endpoint.h"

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

// Names no editor we start could ever serve: a file, and an endpoint the
// system will not let us open. The call fails at once with the reason, no
// editor is started, and a file is left as it was.
TEST(NotAPipe, EndpointNoEditorCanServeIsRefusedAtOnceAndStartsNoEditor) {
  Sandbox sb;
  sb.writeManifest();
  const std::string file = (sb.dir() / "not a pipe").string();
  { std::ofstream(file) << "x"; }
  const testing::DeniedEndpoint denied;
  ASSERT_NE(denied.endpoint(), "") << denied.problem();
  const struct {
    std::string endpoint;
    std::string reason;
  } cases[] = {
      {file, "The endpoint " + file + " is not a pipe"},
      {denied.endpoint(), "Access to the endpoint " + denied.endpoint() + " is denied (error " +
                              std::to_string(testing::kAccessDeniedError) + ")"},
  };
  for (const auto& c : cases) {
    auto bridge = sb.startBridge({}, {{"VEMO_MCP_ENDPOINT", c.endpoint}});
    ASSERT_TRUE(bridge);
    bridge->writeLine(toolCall("1", "echo", R"({"text":"x"})"));
    const Reply reply = parseReply(bridge->readLine().value_or("")).value_or(Reply{});
    EXPECT_EQ(reply.code, -32603);
    EXPECT_EQ(reply.message, "Cannot reach VEMO: " + c.reason + ". Ask the user to start Vemora.");
    bridge->closeStdin();
    EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
    EXPECT_EQ(bridge->stderrText().find("starting VEMO"), std::string::npos) << bridge->stderrText();
    EXPECT_TRUE(sb.runningEditors().empty());
  }
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
}

}  // namespace
}  // namespace vemo::e2e
