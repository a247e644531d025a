// A process that serves an endpoint as another user, for the owner check.
// The test binary re-runs itself as the child (picked by an environment
// variable), drops to an unprivileged uid and serves a Unix socket there.
#pragma once

#include "e2e/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace vemo::e2e {

// The uid the child serves as: "nobody" on Debian.
inline constexpr int kForeignUid = 65534;

// False with the reason when this platform or this test run cannot do it.
bool foreignServerPossible(std::string& reason);

// Starts the child serving `socketPath`; the child creates the socket's
// folder for the other user before it becomes that user. It prints "listening" once the socket accepts, then, after
// its one client has gone, "received N" with the bytes that client sent.
std::unique_ptr<ChildProcess> startForeignServer(const std::string& socketPath, std::string& error);

// The foreign server as the tests use it: serving a socket in a temporary
// folder of its own, and heard saying "listening". The folder goes with it.
class ForeignEndpoint {
 public:
  // Null with the reason when the server could not be started or did not
  // say it listens.
  static std::unique_ptr<ForeignEndpoint> start(std::string& error);
  ~ForeignEndpoint();
  ForeignEndpoint(const ForeignEndpoint&) = delete;
  ForeignEndpoint& operator=(const ForeignEndpoint&) = delete;

  // Not a pipe name, so the bridge takes it as a socket path.
  const std::string& socketPath() const { return socketPath_; }
  ChildProcess& server() { return *server_; }

 private:
  ForeignEndpoint() = default;
  std::filesystem::path folder_;
  std::string socketPath_;
  std::unique_ptr<ChildProcess> server_;
};

// For tests against the foreign server: skipped where this run cannot start
// one, failed when it should have started and did not.
class ForeignEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    if (!foreignServerPossible(reason)) GTEST_SKIP() << reason;
    std::string error;
    foreign_ = ForeignEndpoint::start(error);
    ASSERT_TRUE(foreign_) << error;
  }

  std::unique_ptr<ForeignEndpoint> foreign_;
};

}  // namespace vemo::e2e
