// What a POSIX parent may hand the bridge at start: closed standard
// descriptors, SIGCHLD ignored, non-blocking standard streams, an output
// nobody reads. Most are started through /bin/sh, which sets it up and then
// becomes the bridge. And what the bridge leaves behind, however it ends.
#include <gtest/gtest.h>

#include "e2e/messages.h"
#include "e2e/sandbox.h"
#include "platform/runtime_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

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

// Waits until the process is blocked in poll, the bridge's one wait: it has
// looked at its input and found nothing there. Empty when this kernel does
// not show the system call a process is blocked in.
std::optional<bool> waitUntilPolling(int64_t pid, milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string file = "/proc/" + std::to_string(pid) + "/syscall";
  for (;;) {
    // "<number> <arguments...>" while blocked, "running" while not.
    const std::string text = readAll(file);
    if (text.empty()) return std::nullopt;
    const long number = std::strtol(text.c_str(), nullptr, 10);
    const bool running = text.rfind("running", 0) == 0;
#ifdef SYS_poll
    if (!running && number == SYS_poll) return true;
#endif
    if (!running && number == SYS_ppoll) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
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
  // Nothing to read meanwhile: a bridge that took that for the end would
  // be gone before it ever waits.
  const std::optional<bool> polling = waitUntilPolling(bridge->pid(), kWait);
  if (polling) {
    ASSERT_TRUE(*polling) << bridge->stderrText();
  } else {
    EXPECT_FALSE(bridge->waitForExit(testing::scaled(milliseconds(300)))) << bridge->stderrText();
  }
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
  const std::string report = bridge->stderrAtEnd(kWait);  // the exit may come before the last bytes are read
  for (const char* fd : {"0", "1"}) {
    const std::string key = std::string("/fdinfo/") + fd + ":flags:";
    const size_t at = report.find(key);
    ASSERT_NE(at, std::string::npos) << report;
    const long flags = std::strtol(report.c_str() + at + key.size(), nullptr, 8);
    EXPECT_EQ(flags & O_NONBLOCK, 0) << "descriptor " << fd << ": " << report;
  }
}

// Spawns `argv` with the given standard input and output (standard error
// on /dev/null); the test keeps its own ends, and so the very open files the
// child shares with whoever uses them next.
pid_t spawnOn(const std::vector<std::string>& argv, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Reads until `fd` ends or `want` bytes came, each wait bounded by kWait.
std::string readFrom(int fd, size_t want) {
  std::string got;
  char buffer[4096];
  while (got.size() < want) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(kWait.count())) != 1) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// Hosts stop servers with a signal, and the pipes (or socket) on the
// bridge's standard streams are theirs: whatever reads them next, a wrapper
// script's `cat` or the host itself, must find them blocking, even after
// SIGKILL, which leaves the bridge no chance to change anything back.
TEST(StartupPosix, StandardStreamsAreNeverLeftNonBlockingWhateverEndsTheBridge) {
  Sandbox sb;
  sb.writeManifest();
  for (const bool socket : {false, true}) {
    for (const int signal : {SIGTERM, SIGKILL}) {
      const std::string name = std::string(socket ? "socket, " : "pipes, ") + ::strsignal(signal);
      // [0] the bridge's end, [1] the test's; a socket is both streams.
      int in[2];
      int out[2];
      if (socket) {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in), 0);
        out[0] = ::dup(in[0]);
        out[1] = ::dup(in[1]);
      } else {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        in[0] = fds[0];
        in[1] = fds[1];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        out[0] = fds[1];
        out[1] = fds[0];
      }
      const pid_t bridge = spawnOn({sb.bridgePath().string(), "--no-start"}, in[0], out[0]);
      ASSERT_GT(bridge, 0) << name;
      // Answered: the loop runs on the streams.
      const std::string ping = pingRequest("1") + "\n";
      ASSERT_EQ(::write(in[1], ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
      EXPECT_NE(readFrom(out[1], 1).find("\"id\":1"), std::string::npos) << name;
      ::kill(bridge, signal);
      int status = 0;
      ASSERT_EQ(::waitpid(bridge, &status, 0), bridge);

      EXPECT_EQ(::fcntl(in[0], F_GETFL) & O_NONBLOCK, 0) << name << ": standard input";
      EXPECT_EQ(::fcntl(out[0], F_GETFL) & O_NONBLOCK, 0) << name << ": standard output";
      // The next reader of the same input: cat waits for what comes, and
      // gets it, instead of failing with "Resource temporarily unavailable".
      int catOut[2];
      ASSERT_EQ(::pipe2(catOut, O_CLOEXEC), 0);
      const pid_t cat = spawnOn({"cat"}, in[0], catOut[1]);
      ::close(catOut[1]);
      ASSERT_GT(cat, 0);
      ASSERT_EQ(::write(in[1], "after\n", 6), 6);
      if (socket) {
        ::shutdown(in[1], SHUT_WR);
      } else {
        ::close(in[1]);
        in[1] = -1;
      }
      EXPECT_EQ(readFrom(catOut[0], 6), "after\n") << name;
      ASSERT_EQ(::waitpid(cat, &status, 0), cat);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
      for (const int fd : {in[0], in[1], out[0], out[1], catOut[0]}) {
        if (fd >= 0) ::close(fd);
      }
    }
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
