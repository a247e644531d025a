// The pipe client against a fake editor's endpoint, the same on both
// platforms: what one attempt to open finds, and bytes both ways through the
// non-blocking primitives, a short read included.

#include "platform/pipe_client.h"

#include "host/fake_editor.h"
#include "support/denied_endpoint.h"
#include "support/scratch_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace vemo {
namespace {

using namespace std::chrono_literals;

struct Attempt {
  PipeOpenResult result;
  std::string error;
};

Attempt attempt(const std::string& endpoint) {
  Attempt found{PipeOpenResult::Connected, {}};
  EXPECT_FALSE(tryOpenEditorPipe(endpoint, found.result, found.error));
  return found;
}

TEST(PipeClient, AnAttemptThatFindsNoEditorSaysWhyAndWhetherStartingOneCouldHelp) {
  testing::ScratchDir dir;
  const std::string file = (dir / "not a pipe").string();
  std::ofstream(file) << "x";
  const std::string missing = missingEndpoint();

  const Attempt nobody = attempt(missing);
  EXPECT_EQ(nobody.result, PipeOpenResult::NotListening);
  EXPECT_EQ(nobody.error, fmt::format("VEMO is not listening on {} (error 2)", missing));

  // A folder too: on Windows its open fails as "access denied", which must
  // not pass for a pipe that refuses us.
  for (const std::string& name : {file, dir.path().string()}) {
    const Attempt notAPipe = attempt(name);
    EXPECT_EQ(notAPipe.result, PipeOpenResult::NotAPipe) << name;
    EXPECT_EQ(notAPipe.error, fmt::format("The endpoint {} is not a pipe", name));
  }

  // Someone listens, but the system will not let us in: starting an editor
  // could not change that, so it is neither "not listening" nor "busy".
  const testing::DeniedEndpoint denied;
  ASSERT_NE(denied.endpoint(), "") << denied.problem();
  const Attempt refused = attempt(denied.endpoint());
  EXPECT_EQ(refused.result, PipeOpenResult::AccessDenied);
  EXPECT_EQ(refused.error, fmt::format("Access to the endpoint {} is denied (error {})", denied.endpoint(),
                                       testing::kAccessDeniedError));

  const Attempt notUtf8 = attempt(missing + "\xE9");
  EXPECT_EQ(notUtf8.result, PipeOpenResult::Unusable);
  EXPECT_EQ(notUtf8.error, "The endpoint name is not valid UTF-8");
}

// Reads until `want` bytes came, `chunk` at a time, or the pipe ended.
std::string readUpTo(PipeConnection& connection, std::size_t want, std::size_t chunk, IoStatus& last) {
  std::string got;
  char buffer[64];
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    const IoResult result = readPipe(connection, buffer, chunk);
    last = result.status;
    if (result.status == IoStatus::Ended) break;
    if (result.status == IoStatus::Done) got.append(buffer, result.bytes);
    if (result.status == IoStatus::WouldBlock) std::this_thread::sleep_for(1ms);
  }
  return got;
}

TEST(PipeClient, BytesGoBothWaysAndAShortReadLeavesTheRestForTheNext) {
  FakeEditor editor;
  PipeOpenResult result = PipeOpenResult::NotListening;
  std::string error;
  PipeConnectionPtr connection = tryOpenEditorPipe(editor.endpoint(), result, error);
  ASSERT_TRUE(connection) << error;
  EXPECT_EQ(result, PipeOpenResult::Connected);
  ASSERT_TRUE(editor.accept());

  const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n";
  std::size_t written = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (written < line.size() && std::chrono::steady_clock::now() < deadline) {
    const IoResult sent = writePipe(*connection, line.data() + written, line.size() - written);
    ASSERT_NE(sent.status, IoStatus::Ended);
    written += sent.bytes;
  }
  EXPECT_EQ(editor.readLine(), R"({"jsonrpc":"2.0","id":1,"method":"ping"})");

  // Arrived in one piece, taken three bytes at a time: nothing is lost.
  editor.write("hello\nworld\n");
  IoStatus last = IoStatus::WouldBlock;
  EXPECT_EQ(readUpTo(*connection, 12, 3, last), "hello\nworld\n");
  editor.hangUp();
  EXPECT_EQ(readUpTo(*connection, 1, 3, last), "");
  EXPECT_EQ(last, IoStatus::Ended);
}

}  // namespace
}  // namespace vemo
