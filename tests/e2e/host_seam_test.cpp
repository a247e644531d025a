// The bridge host's own functions against a real editor process: the owner
// refusal through the host's test seam (Wine cannot host another user's pipe
// server, so the refusal is driven there this way, and the same test runs on
// POSIX), and the command line the launcher builds, read back by the child.
#include <gtest/gtest.h>

#include "e2e/messages.h"
#include "e2e/sandbox.h"
#include "platform/launcher.h"
#include "platform/launcher_testing.h"
#include "platform/pipe_client.h"
#include "platform/pipe_client_testing.h"
#include "json/json.h"
#include "support/scoped_env.h"

#include <cstdlib>
#include <map>
#include <optional>

namespace vemo::e2e {
namespace {

// The test process's own environment is what launched editors inherit, so
// the sandbox's settings go there for the duration of a test, in place of any
// switch from the developer's shell; what was there before is put back.
class OwnEnvironment {
 public:
  explicit OwnEnvironment(const std::vector<std::pair<std::string, std::string>>& env) {
    for (const auto& name : Sandbox::inheritedSwitches()) scopes_.try_emplace(name, name.c_str(), nullptr);
    for (const auto& [name, value] : env) {
      auto [scope, fresh] = scopes_.try_emplace(name, name.c_str(), value.c_str());
      if (!fresh) scope->second.set(value.c_str());
    }
  }

 private:
  // One scope per name, so each puts back what was there before the test.
  std::map<std::string, testing::ScopedEnv> scopes_;
};

TEST(HostAgainstEditor, ForeignOwnerIsRefusedBeforeAnyByteIsSent) {
  Sandbox sb;
  auto editor = sb.startEditor();
  ASSERT_TRUE(editor);
  ASSERT_TRUE(sb.waitForEditorListening()) << editor->stderrText();

  // Wine runs every process under one token, so "served by another user" can
  // only be shown by answering the owner check for the system here.
  setPipeOwnerCheckForTesting([] { return false; });
  std::string error;
  PipeConnectionPtr refused = openEditorPipe(sb.endpoint(), error);
  setPipeOwnerCheckForTesting({});
  EXPECT_FALSE(refused);
  EXPECT_EQ(error, "The endpoint " + sb.endpoint() + " belongs to another user");

  // The same endpoint is fine for the real check, and nothing of the refused
  // attempt ever reached the editor.
  error.clear();
  PipeConnectionPtr accepted = openEditorPipe(sb.endpoint(), error);
  EXPECT_TRUE(accepted) << error;
  accepted.reset();
  EXPECT_EQ(sb.editorReceived(), std::vector<std::string>{});
  editor->kill();
}

TEST(HostAgainstEditor, LaunchedEditorGetsEveryArgumentBackIntact) {
  Sandbox sb;
  // The sandbox's copy, so the editor started here is ended with the sandbox.
  setEditorExecutableForTesting(sb.editorPath());
  OwnEnvironment env(sb.baseEnv());
  const std::vector<std::string> args = {
      "plain",
      "with space",
      "",
      "a\"b",
      "a \\",
      "trailing\\",
      "C:\\Program Files\\Vemora\\",
      "\\\\server\\",
      "\"quoted\"",
      "\t",
      "caf\xC3\xA9",
      "x\\\"y",
      "--write-mcp-manifest-not",
  };
  std::string error;
  bool launched = launchEditor(args, std::nullopt, error);
  setEditorExecutableForTesting(std::nullopt);
  ASSERT_TRUE(launched) << error;
  ASSERT_TRUE(sb.waitForEditorLog([](const std::string& line) { return line.rfind("argv ", 0) == 0; }));
  JsonDocument doc;
  doc.SetArray();
  for (const auto& a : args) doc.PushBack(jsonMakeString(a, doc.GetAllocator()), doc.GetAllocator());
  EXPECT_EQ(sb.editorArgvLines(), std::vector<std::string>{"argv " + jsonToString(doc)});
}

}  // namespace
}  // namespace vemo::e2e
