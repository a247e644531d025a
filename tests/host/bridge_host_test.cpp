// The bridge host end to end inside one process: the real event loop, the
// real channels and a fake editor serving the endpoint, with standard output
// and standard error captured.

#include "host/bridge_host.h"

#include "host/host_testing.h"
#include "platform/launcher.h"
#include "host/test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <memory>
#include <thread>

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace vemo {
namespace {

using namespace std::chrono_literals;

std::string uniqueName() {
  static std::atomic<int> counter{0};
#ifdef _WIN32
  return fmt::format("vemo-host-test-{}-{}", ::GetCurrentProcessId(), counter++);
#else
  return fmt::format("vemo-host-test-{}-{}", ::getpid(), counter++);
#endif
}

// The editor's side of the endpoint: accepts one connection, reads lines,
// writes lines, hangs up.
class FakeEditor {
 public:
#ifdef _WIN32
  FakeEditor() : endpoint_("\\\\.\\pipe\\" + uniqueName()) {
    const std::wstring name(endpoint_.begin(), endpoint_.end());
    pipe_ = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                               65536, 65536, 0, nullptr);
  }
  ~FakeEditor() { hangUp(); }
  bool accept() { return ::ConnectNamedPipe(pipe_, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED; }
  void write(const std::string& bytes) {
    DWORD done = 0;
    ::WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  }
  void hangUp() {
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    // Disconnecting throws away what the bridge has not read yet; a real
    // editor that closes its end leaves it to be read.
    ::FlushFileBuffers(pipe_);
    ::DisconnectNamedPipe(pipe_);
    ::CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }
  std::string readLine() {
    while (pending_.find('\n') == std::string::npos) {
      char buffer[4096];
      DWORD got = 0;
      if (!::ReadFile(pipe_, buffer, sizeof buffer, &got, nullptr) || got == 0) return "<closed>";
      pending_.append(buffer, got);
    }
    return takeLine();
  }

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
#else
  FakeEditor() : endpoint_((dir_ / "editor.sock").string()) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    endpoint_.copy(address.sun_path, sizeof address.sun_path - 1);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
  }
  ~FakeEditor() {
    hangUp();
    ::close(listener_);
  }
  bool accept() {
    pollfd wait{listener_, POLLIN, 0};
    if (::poll(&wait, 1, 10000) != 1) return false;
    peer_ = ::accept(listener_, nullptr, nullptr);
    return peer_ >= 0;
  }
  void write(const std::string& bytes) {
    ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void hangUp() {
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
  }
  std::string readLine() {
    while (pending_.find('\n') == std::string::npos) {
      pollfd wait{peer_, POLLIN, 0};
      if (::poll(&wait, 1, 10000) != 1) return "<timeout>";
      char buffer[4096];
      const ssize_t got = ::recv(peer_, buffer, sizeof buffer, 0);
      if (got <= 0) return "<closed>";
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
    return takeLine();
  }

 private:
  testing::TempDir dir_;
  int listener_ = -1;
  int peer_ = -1;
#endif
 public:
  const std::string& endpoint() const { return endpoint_; }

 private:
  std::string takeLine() {
    const std::size_t end = pending_.find('\n');
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return line;
  }
  std::string endpoint_;
  std::string pending_;
};

std::string missingEndpoint() {
#ifdef _WIN32
  return "\\\\.\\pipe\\" + uniqueName();
#else
  return (std::filesystem::temp_directory_path() / uniqueName()).string();
#endif
}

// The stand-in editor's life when started without arguments; null: none.
void setLingerEnvironment(const char* ms) {
#ifdef _WIN32
  // The process's own block, which a started child inherits.
  const std::wstring value = ms == nullptr ? std::wstring() : std::wstring(ms, ms + std::strlen(ms));
  ::SetEnvironmentVariableW(L"VEMO_TEST_CHILD_LINGER_MS", ms == nullptr ? nullptr : value.c_str());
#else
  if (ms == nullptr) {
    ::unsetenv("VEMO_TEST_CHILD_LINGER_MS");
  } else {
    ::setenv("VEMO_TEST_CHILD_LINGER_MS", ms, 1);
  }
#endif
}

const std::string toolCall7 = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"draw"}})";

class BridgeHostTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (loop_.joinable()) stop();
    setPipeOwnerCheckForTesting(nullptr);
    setEditorExecutableForTesting(std::nullopt);
  }

  void start(std::string endpoint, bool autoStart) {
    host_ = std::make_unique<MCPBridgeHost>(R"({"vemo_bridge":1,"args":[]})", std::nullopt, std::move(endpoint),
                                            autoStart);
    host_->setConnectTimingForTesting(400ms, 50ms);
    loop_ = std::thread([this] { host_->processEvents(); });
  }
  void send(const std::string& line) { host_->postEvent(BridgeEventKind::ClientData, line + "\n", 0); }
  void stop() {
    host_->postEvent(BridgeEventKind::ClientClosed, std::string(), 0);
    loop_.join();
  }
  // Waits until standard output holds `count` lines.
  std::string waitForOutput(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      text = out_.text();
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return text;
  }

  testing::StdoutCapture out_;
  testing::StderrCapture err_;
  std::unique_ptr<MCPBridgeHost> host_;
  std::thread loop_;
};

TEST_F(BridgeHostTest, WithoutEditorAndAutoStartTheRequestFailsAtOnce) {
  const std::string endpoint = missingEndpoint();
  start(endpoint, false);
  send(toolCall7);
  const std::string output = waitForOutput(1);
  stop();
  EXPECT_NE(output.find(R"("id":7)"), std::string::npos) << output;
  EXPECT_NE(output.find("Cannot reach VEMO: VEMO is not listening on "), std::string::npos) << output;
  EXPECT_NE(output.find(" (error 2). Ask the user to start Vemora."), std::string::npos) << output;
  EXPECT_EQ(err_.text(), fmt::format("vemo-mcp: cannot connect: VEMO is not listening on {} (error 2)\n", endpoint));
}

TEST_F(BridgeHostTest, RelaysBothWaysAndAnswersOpenRequestsWhenTheEditorLeaves) {
  FakeEditor editor;
  start(editor.endpoint(), false);
  send(toolCall7);
  ASSERT_TRUE(editor.accept());
  EXPECT_EQ(editor.readLine(), R"({"vemo_bridge":1,"args":[]})");
  EXPECT_EQ(editor.readLine(), toolCall7);

  // An answer split across writes arrives whole and unchanged.
  const std::string answer = R"({"jsonrpc":"2.0","id":7,"result":{"content":[]}})";
  editor.write(answer.substr(0, 10));
  std::this_thread::sleep_for(20ms);
  editor.write(answer.substr(10) + "\r\n");
  EXPECT_EQ(waitForOutput(1), answer + "\n");

  send(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"draw"}})");
  EXPECT_EQ(editor.readLine(), R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"draw"}})");
  editor.hangUp();
  const std::string output = waitForOutput(2);
  stop();
  EXPECT_NE(output.find(R"("id":8)"), std::string::npos) << output;
  EXPECT_NE(output.find("VEMO was closed before finishing the request."), std::string::npos) << output;
  EXPECT_EQ(err_.text(), fmt::format("vemo-mcp: connected to {}\nvemo-mcp: VEMO closed the connection\n",
                                     editor.endpoint()));
}

TEST_F(BridgeHostTest, RefusesAnEndpointOfAnotherUser) {
  FakeEditor editor;
  setPipeOwnerCheckForTesting([] { return false; });
  start(editor.endpoint(), false);
  send(toolCall7);
  const std::string output = waitForOutput(1);
  stop();
  EXPECT_NE(output.find(fmt::format("Cannot reach VEMO: The endpoint ")), std::string::npos) << output;
  EXPECT_EQ(err_.text(),
            fmt::format("vemo-mcp: cannot connect: The endpoint {} belongs to another user\n", editor.endpoint()));
}

TEST_F(BridgeHostTest, AnEndpointThatIsNotUtf8IsAFailedAttemptWithItsOwnReason) {
  start("\\\\.\\pipe\\vemo-\xE9", false);
  send(toolCall7);
  const std::string output = waitForOutput(1);
  stop();
  EXPECT_NE(output.find("Cannot reach VEMO: The endpoint name is not valid UTF-8. Ask the user"), std::string::npos)
      << output;
  EXPECT_EQ(err_.text(), "vemo-mcp: cannot connect: The endpoint name is not valid UTF-8\n");
}

TEST_F(BridgeHostTest, StartsTheEditorAndKeepsTryingUntilTheDeadline) {
  const std::string endpoint = missingEndpoint();
  setEditorExecutableForTesting(testing::testChildPath());  // starts, never listens
  start(endpoint, true);
  const auto begin = std::chrono::steady_clock::now();
  send(toolCall7);
  waitForOutput(1);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 400ms);
  stop();
  const std::string reason = fmt::format("VEMO is not listening on {} (error 2)", endpoint);
  EXPECT_EQ(err_.text(), fmt::format("vemo-mcp: starting VEMO ({})\nvemo-mcp: cannot connect: {}\n", reason, reason));
}

TEST_F(BridgeHostTest, AnEditorStartedEarlierThatStillRunsIsNotStartedAgain) {
  const std::string endpoint = missingEndpoint();
  setEditorExecutableForTesting(testing::testChildPath());
  setLingerEnvironment("3000");  // runs on well past the deadline, never listening
  start(endpoint, true);
  send(toolCall7);
  waitForOutput(1);
  send(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"draw"}})");
  const std::string output = waitForOutput(2);
  stop();
  setLingerEnvironment(nullptr);
  const std::string reason = fmt::format("VEMO is not listening on {} (error 2)", endpoint);
  // The same reason (the endpoint in it is JSON-escaped in the reply).
  EXPECT_NE(output.find(R"("id":8,"error":{"code":-32603,"message":"Cannot reach VEMO: VEMO is not listening on )"),
            std::string::npos)
      << output;
  EXPECT_EQ(err_.text(), fmt::format("vemo-mcp: starting VEMO ({})\nvemo-mcp: cannot connect: {}\n"
                                     "vemo-mcp: cannot connect: {}\n",
                                     reason, reason, reason));
}

TEST_F(BridgeHostTest, AnEndpointNoStartCanCureFailsAtOnceWithoutStartingTheEditor) {
  setEditorExecutableForTesting(testing::testChildPath());
  start("\\\\.\\pipe\\vemo-\xE9", true);
  send(toolCall7);
  const std::string output = waitForOutput(1);
  stop();
  EXPECT_NE(output.find("Cannot reach VEMO: The endpoint name is not valid UTF-8. Ask the user"), std::string::npos)
      << output;
  EXPECT_EQ(err_.text(), "vemo-mcp: cannot connect: The endpoint name is not valid UTF-8\n");
}

TEST_F(BridgeHostTest, AnEditorThatCannotBeFoundIsReportedWithoutWaiting) {
  const std::string endpoint = missingEndpoint();
  setEditorExecutableForTesting(std::filesystem::path());
  start(endpoint, true);
  send(toolCall7);
  const std::string output = waitForOutput(1);
  stop();
  const std::string missing = testing::kEditorNotFound;
  EXPECT_NE(output.find("Cannot reach VEMO: " + missing + ". Ask the user to start Vemora."), std::string::npos)
      << output;
  EXPECT_EQ(err_.text(), fmt::format("vemo-mcp: starting VEMO (VEMO is not listening on {} (error 2))\n"
                                     "vemo-mcp: cannot connect: {}\n",
                                     endpoint, missing));
}

TEST_F(BridgeHostTest, EventsOfAnotherGenerationAreIgnored) {
  host_ = std::make_unique<MCPBridgeHost>("{}", std::nullopt, missingEndpoint(), false);
  host_->postEvent(BridgeEventKind::EditorData, R"({"jsonrpc":"2.0","id":1,"result":{}})"
                                                "\n",
                   5);
  host_->postEvent(BridgeEventKind::EditorClosed, std::string(), 5);
  host_->postEvent(BridgeEventKind::ClientClosed, std::string(), 0);
  EXPECT_EQ(host_->processEvents(), 0);
  EXPECT_EQ(out_.text(), "");
  EXPECT_EQ(err_.text(), "");

  // Dropping without a connection still moves to a new generation.
  host_->dropConnection();
  EXPECT_EQ(host_->connectionGeneration(), 1u);
  EXPECT_EQ(out_.text(), "");
}

TEST_F(BridgeHostTest, WhatTheEditorWroteBeforeHangingUpIsRelayedAndTheEndReportedOnce) {
  FakeEditor editor;
  start(editor.endpoint(), false);
  send(toolCall7);
  ASSERT_TRUE(editor.accept());
  EXPECT_EQ(editor.readLine(), R"({"vemo_bridge":1,"args":[]})");
  EXPECT_EQ(editor.readLine(), toolCall7);
  const std::string answer = R"({"jsonrpc":"2.0","id":7,"result":{}})";
  editor.write(answer + "\n" + R"({"jsonrpc":"2.0","method":"notifications/message"})" + "\n");
  editor.hangUp();
  const std::string output = waitForOutput(2);
  stop();
  EXPECT_EQ(output, answer + "\n" + R"({"jsonrpc":"2.0","method":"notifications/message"})" + "\n");
  EXPECT_EQ(err_.text(), fmt::format("vemo-mcp: connected to {}\nvemo-mcp: VEMO closed the connection\n",
                                     editor.endpoint()));
}

TEST_F(BridgeHostTest, AnOverlongEditorLineIsDroppedAndTheNextOneRelayed) {
  host_ = std::make_unique<MCPBridgeHost>("{}", std::nullopt, missingEndpoint(), false);
  // Generation 0 is the current one before any connection.
  host_->postEvent(BridgeEventKind::EditorData, std::string(maxMessageBytes + 1, 'x'), 0);
  host_->postEvent(BridgeEventKind::EditorData, "\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n", 0);
  host_->postEvent(BridgeEventKind::ClientClosed, std::string(), 0);
  host_->processEvents();
  EXPECT_EQ(err_.text(), "vemo-mcp: dropped a message from VEMO longer than 67108864 bytes\n");
  EXPECT_EQ(out_.text(), "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n");
}

#ifndef _WIN32
TEST(OpenEditorPipe, AListenerThatNeverAcceptsCountsAsNotListeningAfterTheBusyWait) {
  // A full backlog is the stand-in for every pipe instance being busy: the
  // attempt waits about two seconds, then gives up instead of hanging.
  testing::TempDir dir;
  const std::string path = (dir / "busy.sock").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    fillers.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
  }
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(openEditorPipe(path, error));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error, fmt::format("VEMO is not listening on {} (error {})", path, EAGAIN));
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 5s);
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}
#endif

}  // namespace
}  // namespace vemo
