// The owner check with the real bridge: an endpoint of the right name served
// by another user is refused before a single byte is sent to it.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/foreign_server.h"
#include "e2e/messages.h"
#include "e2e/sandbox.h"

namespace vemo::e2e {
namespace {

namespace fs = std::filesystem;

TEST(Owner, EndpointServedByAnotherUserIsRefusedAndGetsNoByte) {
  std::string reason;
  if (!foreignServerPossible(reason)) GTEST_SKIP() << reason;
  // The bridge takes any endpoint that is not a pipe name as a socket path.
  fs::path folder = fs::temp_directory_path() / ("vemo-e2e-foreign-" + Sandbox::uniqueTag());
  const std::string socketPath = (folder / "editor.sock").string();

  std::string error;
  auto server = startForeignServer(socketPath, error);
  ASSERT_TRUE(server) << error;
  auto ready = server->readLine();
  ASSERT_EQ(ready, std::optional<std::string>("listening")) << server->stderrText();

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
  EXPECT_EQ(server->readLine(), std::optional<std::string>("received 0"));
  EXPECT_EQ(server->waitForExit(), std::optional<int>(0));
  bridge->closeStdin();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace vemo::e2e
