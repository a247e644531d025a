// What a POSIX parent may hand the bridge at start: closed standard
// descriptors, SIGCHLD ignored, non-blocking standard streams, an output
// nobody reads. Each is started through /bin/sh, which sets it up and then
// becomes the bridge.
#include <gtest/gtest.h>

#include "e2e/messages.h"
#include "e2e/sandbox.h"
#include "platform/runtime_dir.h"

#include <fcntl.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace vemo::e2e {
namespace {

// Runs the bridge as `exec "$0" "$@"` after `prefix`, a shell command line.
std::function<void(ProcessOptions&)> throughShell(const std::string& prefix, const std::string& redirections) {
  return [prefix, redirections](ProcessOptions& options) {
    std::vector<std::string> args = {"-c", prefix + " exec \"$0\" \"$@\" " + redirections, options.program};
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.args = args;
    options.program = "/bin/sh";
  };
}

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StartupPosix, ClosedStandardOutputStillEndsTheBridgeAtTheFirstReply) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({}, {}, throughShell("", ">&-"));
  ASSERT_TRUE(bridge);
  ASSERT_TRUE(bridge->writeLine(pingRequest("1")));
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
  EXPECT_FALSE(sb.editorLogExists()) << "a reply went toward the editor";
}

TEST(StartupPosix, ClosedStandardInputEndsTheBridgeAtOnce) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({}, {}, throughShell("", "<&-"));
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
  EXPECT_EQ(bridge->stdoutQueue().everything(), "");
}

TEST(StartupPosix, ClosedStandardErrorKeepsDiagnosticsOutOfTheLockAndTheEditorSocket) {
  Sandbox sb;  // no manifest: the bridge takes the lock and regenerates it
  auto bridge = sb.startBridge({}, {}, throughShell("", "2>&-"));
  ASSERT_TRUE(bridge);
  const std::string call = toolCall("1", "echo", R"({"text":"hi"})");
  ASSERT_TRUE(bridge->writeLine(call));
  auto reply = bridge->readLine();
  ASSERT_TRUE(reply);
  EXPECT_EQ(parseReply(*reply).value_or(Reply{}).firstText, "hi");
  const std::vector<std::string> received = sb.editorReceived();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.front(), R"({"vemo_bridge":1,"bridge_version":"4.6","args":[]})");
  std::string error;
  const auto runtime = runtimeDirectory(error);
  ASSERT_TRUE(runtime) << error;
  EXPECT_EQ(readAll(*runtime / "vemo-mcp-manifest.lock").find("vemo-mcp:"), std::string::npos);
}

TEST(StartupPosix, InheritedIgnoredChildSignalDoesNotFailTheRegeneration) {
  Sandbox sb;  // no manifest: regenerated through the editor at start
  auto bridge = sb.startBridge({}, {}, throughShell("trap '' CHLD;", ""));
  ASSERT_TRUE(bridge);
  ASSERT_TRUE(bridge->writeLine(request("1", "tools/list")));
  auto reply = bridge->readLine();
  ASSERT_TRUE(reply) << bridge->stderrText();
  EXPECT_TRUE(parseReply(*reply).value_or(Reply{}).isResult) << *reply;
  EXPECT_EQ(bridge->stderrText().find("failed to write the MCP manifest"), std::string::npos) << bridge->stderrText();
  EXPECT_EQ(sb.manifestWrites(), 1u);
}

TEST(StartupPosix, NonBlockingStandardStreamsAreWaitedOnNeverTakenAsEnded) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({}, {}, [](ProcessOptions& options) { options.nonBlockingStdio = true; });
  ASSERT_TRUE(bridge);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing to read meanwhile
  ASSERT_TRUE(bridge->writeLine(pingRequest("1")));
  EXPECT_EQ(parseReply(bridge->readLine().value_or("")).value_or(Reply{}).idText, "1");
  // Much more than a pipe holds, so the writes meet a full pipe.
  ASSERT_TRUE(bridge->writeLine(toolCall("2", "echo", R"({"text":"big","reply_bytes":4194304})")));
  auto big = bridge->readLine();
  ASSERT_TRUE(big) << bridge->stderrText();
  EXPECT_EQ(big->size(), 4194304u);
  bridge->closeStdin();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
}

// The bridge works on its standard streams non-blocking, but the pipes are
// the host's: a wrapper script runs on with them after the bridge ends, so
// the bridge leaves them blocking, as it found them. (The shell's modes are
// read from a subshell, so that the redirection to the error stream is not
// the shell's own.)
TEST(StartupPosix, StandardStreamsAreLeftBlockingForWhatRunsOnThemAfterTheBridge) {
  Sandbox sb;
  sb.writeManifest();
  auto bridge = sb.startBridge({}, {}, [](ProcessOptions& options) {
    std::vector<std::string> args = {"-c", "\"$0\" \"$@\"; (grep -H '^flags' /proc/$$/fdinfo/0 /proc/$$/fdinfo/1) >&2",
                                     options.program};
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.args = args;
    options.program = "/bin/sh";
  });
  ASSERT_TRUE(bridge);
  ASSERT_TRUE(bridge->writeLine(pingRequest("1")));
  EXPECT_EQ(parseReply(bridge->readLine().value_or("")).value_or(Reply{}).idText, "1");
  bridge->closeStdin();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
  const std::string report = bridge->stderrText();
  for (const char* fd : {"0", "1"}) {
    const std::string key = std::string("/fdinfo/") + fd + ":flags:";
    const size_t at = report.find(key);
    ASSERT_NE(at, std::string::npos) << report;
    const long flags = std::strtol(report.c_str() + at + key.size(), nullptr, 8);
    EXPECT_EQ(flags & O_NONBLOCK, 0) << "descriptor " << fd << ": " << report;
  }
}

TEST(StartupPosix, HelpAndVersionEndWithStatusZeroWhateverBecomesOfTheirOutput) {
  for (const char* option : {"--help", "--version"}) {
    Sandbox sb;
    auto bridge = sb.startBridge({option}, {}, [](ProcessOptions& options) { options.stdoutReaderClosed = true; });
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0)) << option;
  }
}

}  // namespace
}  // namespace vemo::e2e
