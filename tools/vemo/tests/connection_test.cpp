// One bridge connection served by the editor: exact bytes in, exact lines
// out, exact event-log lines, and what each misbehaviour switch does. Most
// cases run over an in-memory stream; the last ones over the real endpoint
// (and connection_posix_test.cpp: what only a Unix socket can show).
#include "connection.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "connection_fixture.h"
#include "editor_tools.h"
#include "wire/line_framer.h"
#include "test_client.h"

namespace vemo::editor {
namespace {

// Hands out the input in the given pieces, then reports the end of the stream.
class FakeStream final : public IByteStream {
 public:
  explicit FakeStream(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  size_t read(char* buffer, size_t size) override {
    if (next_ == pieces_.size()) return 0;
    std::string& piece = pieces_[next_];
    const size_t n = std::min(size, piece.size());
    std::copy_n(piece.data(), n, buffer);
    piece.erase(0, n);
    if (piece.empty()) ++next_;
    ++reads;
    return n;
  }
  bool writeAll(std::string_view bytes) override {
    if (failWrites) return false;
    written.append(bytes);
    return true;
  }
  void close() override { ++closes; }

  std::string written;
  bool failWrites = false;
  int closes = 0;
  int reads = 0;

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
};

// The same bytes cut into pieces of `size`, so lines straddle reads.
std::vector<std::string> chopped(const std::string& bytes, size_t size) {
  std::vector<std::string> pieces;
  for (size_t i = 0; i < bytes.size(); i += size) pieces.push_back(bytes.substr(i, size));
  return pieces;
}

const std::string hello = R"({"vemo_bridge":1,"bridge_version":"4.6","args":[]})";
const std::string replay =
    R"({"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}},"id":"vemo-bridge-replay"})";
const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
const std::string echoCall =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"}}})";
const std::string echoReply =
    R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"hi"}],"structuredContent":{"text":"hi"},"isError":false}})";
const std::string ping = R"({"jsonrpc":"2.0","id":"p","method":"ping"})";
const std::string pingReply = R"({"jsonrpc":"2.0","id":"p","result":{}})";

TEST_F(ConnectionTest, AnswersTheReplayAndCallsAndLogsEveryLineAsReceived) {
  // A carriage return before a newline is not part of the line.
  FakeStream stream(chopped(hello + "\n" + replay + "\r\n" + initialized + "\n\n" + echoCall + "\n", 7));
  serve(stream, 4);
  const std::string replayAnswer = stream.written.substr(0, stream.written.find('\n'));
  EXPECT_EQ(
      replayAnswer.rfind(R"({"jsonrpc":"2.0","id":"vemo-bridge-replay","result":{"protocolVersion":"2025-06-18",)", 0),
      0u)
      << replayAnswer;
  EXPECT_EQ(stream.written.substr(replayAnswer.size() + 1), echoReply + "\n");
  EXPECT_EQ(stream.closes, 1);
  EXPECT_EQ(logLines(),
            (std::vector<std::string>{"connection 4 opened", "connection 4 received " + hello,
                                      "connection 4 received " + replay, "connection 4 received " + initialized,
                                      "connection 4 received " + echoCall, "connection 4 closed"}));
}

TEST_F(ConnectionTest, NeverAnswerReadsEverythingAndWritesNothing) {
  switches.neverAnswer = true;
  FakeStream stream({hello + "\n" + ping + "\n" + echoCall + "\n"});
  serve(stream);
  EXPECT_EQ(stream.written, "");
  EXPECT_EQ(logLines().size(), 5u);
}

TEST_F(ConnectionTest, CloseOnEndsTheConnectionBeforeAnsweringThatCall) {
  switches.closeOn = "echo";
  FakeStream stream({hello + "\n" + ping + "\n" + echoCall + "\n" + ping + "\n"});
  serve(stream);
  EXPECT_EQ(stream.written, pingReply + "\n");
  const std::vector<std::string> log = logLines();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[4], "connection 1 close on echo");
  EXPECT_EQ(log[5], "connection 1 closed");
}

TEST_F(ConnectionTest, HoldOnKeepsThatCallUntilCancelledAndThenSendsNothingForIt) {
  switches.holdOn = "echo";
  // Progress for a held call with a token (both token forms), none without one.
  const std::string held[] = {
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a"},"_meta":{"progressToken":"p-1"}}})",
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"text":"b"},"_meta":{"progressToken":42}}})",
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"echo","arguments":{"text":"c"}}})"};
  const std::string cancel = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})";
  FakeStream stream(
      {hello + "\n" + held[0] + "\n" + held[1] + "\n" + held[2] + "\n" + ping + "\n" + cancel + "\n" + ping + "\n"});
  serve(stream);
  EXPECT_EQ(
      stream.written,
      R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"p-1","progress":0,"total":1,"message":"echo"}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":42,"progress":0,"total":1,"message":"echo"}})"
      "\n" +
          pingReply + "\n" + pingReply + "\n");
  const std::vector<std::string> log = logLines();
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log[7], "connection 1 cancelled 3");
}

TEST_F(ConnectionTest, CrashOnDiesAtOnceWithExitCode3) {
  switches.crashOn = "echo";
  FakeStream stream({hello + "\n" + ping + "\n" + echoCall + "\n" + ping + "\n"});
  EXPECT_EXIT(serve(stream), ::testing::ExitedWithCode(3), "");
  const std::vector<std::string> log = logLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "connection 1 crash on echo");
}

TEST_F(ConnectionTest, AnOverLongLineIsDroppedAndTheNextOneServed) {
  std::string big(maxMessageBytes + 1, ' ');
  FakeStream stream(chopped(hello + "\n" + big + "\n" + ping + "\n", 1 << 20));
  big.clear();
  serve(stream);
  EXPECT_EQ(stream.written, pingReply + "\n");
  const std::vector<std::string> log = logLines();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[2], "connection 1 dropped a line longer than 67108864 bytes");
}

TEST_F(ConnectionTest, AFailedWriteEndsTheConnection) {
  FakeStream stream({hello + "\n" + ping + "\n", ping + "\n", ping + "\n"});
  stream.failWrites = true;
  serve(stream);
  EXPECT_EQ(stream.reads, 1);
  EXPECT_EQ(stream.closes, 1);
}

TEST(ToolCallName, OnlyForToolsCallRequests) {
  EXPECT_EQ(toolCallName(echoCall), "echo");
  EXPECT_EQ(toolCallName(ping), "");
  EXPECT_EQ(toolCallName(R"({"method":"tools/call","params":{"name":5}})"), "");
  EXPECT_EQ(toolCallName(R"({"method":"tools/call"})"), "");
  EXPECT_EQ(toolCallName("not json"), "");
}

// --- the real endpoint -------------------------------------------------------

TEST_F(ConnectionTest, ServesAConnectionOverTheRealEndpoint) {
  const std::string endpoint = uniqueTestEndpoint("serve");
  EventLog log(logPath);
  std::string error;
  std::unique_ptr<EndpointListener> listener = EndpointListener::open(endpoint, log, error);
  ASSERT_TRUE(listener) << error;
  EXPECT_EQ(listener->accept(0), nullptr);  // nobody there yet

  // A client that connected before the editor looked is still collected by
  // a look without waiting, as the idle exit does.
  // Declared in this order so that an assertion returning early closes the
  // client first (which ends the server's loop), then joins the server, and
  // only then drops the stream it serves.
  std::unique_ptr<IByteStream> stream;
  std::jthread server;
  std::unique_ptr<TestClient> client = TestClient::connect(endpoint);
  ASSERT_TRUE(client);
  stream = listener->accept(0);
  ASSERT_TRUE(stream);
  server = std::jthread([&] {
    DocumentStore documents;
    EditorContext context{switches, log, manifest, documents};
    serveConnection(*stream, context, 1);
  });
  // A reply far bigger than any pipe buffer must arrive whole.
  const std::string bigEcho =
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"text":"x","reply_bytes":3000000}}})";
  ASSERT_TRUE(client->write(hello + "\n" + ping + "\n" + bigEcho + "\n"));
  EXPECT_EQ(client->readLine(), pingReply);
  EXPECT_EQ(client->readLine().value_or("").size(), 3000000u);
  client.reset();
  server.join();
  listener->withdraw();
  EXPECT_EQ(logLines().back(), "connection 1 closed");
}

TEST_F(ConnectionTest, ConcurrentClientsEachGetTheirOwnServerAndHello) {
  const std::string endpoint = uniqueTestEndpoint("two");
  EventLog log(logPath);
  std::string error;
  std::unique_ptr<EndpointListener> listener = EndpointListener::open(endpoint, log, error);
  ASSERT_TRUE(listener) << error;
  DocumentStore documents;
  EditorContext context{switches, log, manifest, documents};
  // Servers before clients: an assertion returning early closes the clients
  // first, and the servers then end and are joined.
  std::vector<std::jthread> servers;
  std::vector<std::unique_ptr<TestClient>> clients;
  for (uint64_t n = 1; n <= 2; ++n) {
    clients.push_back(TestClient::connect(endpoint));
    ASSERT_TRUE(clients.back());
    std::shared_ptr<IByteStream> stream = listener->accept(10000);
    ASSERT_TRUE(stream);
    servers.emplace_back([stream, &context, n] { serveConnection(*stream, context, n); });
  }
  // Both connections are open at once; each takes its own hello.
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  ASSERT_TRUE(clients[1]->write(R"({"vemo_bridge":1,"bridge_version":"4.6","args":["--profile","full"]})"
                                "\n" +
                                list + "\n"));
  ASSERT_TRUE(clients[0]->write(hello + "\n" + list + "\n"));
  JsonDocument reply;
  for (size_t i = 0; i < 2; ++i) {
    jsonParse(reply, clients[i]->readLine().value_or(""));
    ASSERT_TRUE(reply.IsObject());
    EXPECT_EQ(reply["result"]["tools"].Size(),
              (i == 0 ? manifest.profiles.front() : manifest.profiles.back()).tools.size());
  }
  clients.clear();
  for (std::jthread& t : servers) t.join();
  listener->withdraw();
}

}  // namespace
}  // namespace vemo::editor
