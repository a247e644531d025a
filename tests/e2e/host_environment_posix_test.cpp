// The bridge as an MCP host starts it on Linux: with the few variables the
// SDKs' stdio transports pass on, so without XDG_RUNTIME_DIR, while the
// editor the user opened in the desktop session listens in the folder that
// variable names there. The two must meet: one editor, and the call reaches
// it. The session's /run/user/<uid> is staged under a root of the sandbox's
// own (runtime_dir_testing.h), so the test never depends on what the machine
// has under /run/user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "e2e/messages.h"
#include "e2e/sandbox.h"
#include "platform/runtime_dir_testing.h"

extern char** environ;

namespace vemo::e2e {
namespace {

namespace fs = std::filesystem;

// What the TypeScript SDK's getDefaultEnvironment() keeps on POSIX.
constexpr std::string_view kHostVariables[] = {"HOME", "LOGNAME", "PATH", "SHELL", "TERM", "USER"};

// The process gets only the host's variables of the test's environment,
// plus `keep` of the sandbox's own (the sanitizer reports the sandbox turns
// into failures, the test root).
std::function<void(ProcessOptions&)> asAHostStartsIt(std::vector<std::string> keep) {
  return [keep = std::move(keep)](ProcessOptions& options) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const std::string_view name = text.substr(0, text.find('='));
      if (std::find(std::begin(kHostVariables), std::end(kHostVariables), name) == std::end(kHostVariables)) {
        options.unsetEnv.emplace_back(name);
      }
    }
    std::erase_if(options.env,
                  [&](const auto& kv) { return std::find(keep.begin(), keep.end(), kv.first) == keep.end(); });
  };
}

TEST(HostEnvironment, BridgeReachesTheEditorOfTheDesktopSessionInsteadOfStartingAnother) {
  Sandbox sb;
  sb.writeManifest();
  const fs::path root = sb.dir() / "root";
  const fs::path sessionFolder = root / "run" / "user" / std::to_string(::geteuid());
  fs::create_directories(sessionFolder);
  ASSERT_EQ(::chmod(sessionFolder.c_str(), 0700), 0);

  // The editor as the desktop session opens it: XDG_RUNTIME_DIR names the
  // session's folder, and no endpoint is given, so it forms the name itself.
  ProcessOptions desktop;
  desktop.program = sb.editorPath().string();
  desktop.env = sb.baseEnv();
  std::erase_if(desktop.env, [](const auto& kv) { return kv.first == "VEMO_MCP_ENDPOINT"; });
  desktop.env.emplace_back("XDG_RUNTIME_DIR", sessionFolder.string());
  desktop.unsetEnv = Sandbox::inheritedSwitches();
  desktop.cwd = sb.dir().string();
  std::string error;
  auto editor = ChildProcess::start(desktop, error);
  ASSERT_TRUE(editor) << error;
  ASSERT_TRUE(sb.waitForEditorListening());
  const std::vector<int64_t> editors = sb.runningEditors();
  ASSERT_EQ(editors.size(), 1u);

  auto bridge = sb.startBridge({}, {{runtimeRootTestVariable, root.string()}},
                               asAHostStartsIt({runtimeRootTestVariable, "ASAN_OPTIONS", "UBSAN_OPTIONS"}));
  ASSERT_TRUE(bridge);
  ASSERT_TRUE(bridge->writeLine(toolCall("1", "echo", R"({"text":"which window?"})")));
  const auto reply = bridge->readLine();
  ASSERT_TRUE(reply) << bridge->stderrText();
  EXPECT_EQ(parseReply(*reply).value_or(Reply{}).firstText, "which window?") << *reply;
  EXPECT_TRUE(sb.waitForEditorReceived(toolCall("1", "echo", R"({"text":"which window?"})")));
  EXPECT_EQ(sb.runningEditors(), editors);
  bridge->closeStdin();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
  EXPECT_EQ(bridge->stderrText().find("starting VEMO"), std::string::npos) << bridge->stderrText();
  // The bridge worked in the session's folder too (its manifest lock is
  // there), and the one socket in it is the desktop editor's.
  EXPECT_TRUE(fs::exists(sessionFolder / "vemo-mcp-manifest.lock"));
  std::vector<fs::path> sockets;
  for (const auto& entry : fs::directory_iterator(sessionFolder))
    if (entry.is_socket()) sockets.push_back(entry.path());
  EXPECT_EQ(sockets.size(), 1u);
}

}  // namespace
}  // namespace vemo::e2e
