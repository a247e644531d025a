// A scripted editor that sends every kind of faulty line, against the real
// bridge: whatever the editor writes, each line the assistant reads is
// strict UTF-8 JSON, and each of its requests is answered exactly once.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/messages.h"
#include "e2e/sandbox.h"
#include "host/fake_editor.h"
#include "json/json.h"

namespace vemo::e2e {
namespace {

struct Fault {
  const char* what;
  std::string line;  // what the editor sends for the call (its id is "ID")
  bool answers;      // the line is relayed as the call's answer (else the bridge answers with an error)
};

std::string withId(std::string text, const std::string& id) {
  const size_t at = text.find("ID");
  return at == std::string::npos ? text : text.replace(at, 2, id);
}

TEST(EditorFaults, EveryLineOutIsStrictJsonAndEveryRequestIsAnsweredOnce) {
  const std::string bulk(80 * 1048576, 'b');  // past the 64 MiB limit
  const std::vector<Fault> faults = {
      {"sound", R"({"jsonrpc":"2.0","id":ID,"result":{"content":[]}})", true},
      {"ill-formed UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":ID,\"result\":{\"t\":\"a\xC3(\xFF\"}}", true},
      {"encoded surrogate", "{\"jsonrpc\":\"2.0\",\"id\":ID,\"result\":{\"t\":\"\xED\xB0\x80\"}}", true},
      {"lone surrogate", R"({"jsonrpc":"2.0","id":ID,"result":{"t":"\udc00"}})", true},
      {"repeated id", R"({"jsonrpc":"2.0","id":ID,"id":"other","result":{}})", true},
      {"byte-order mark", "\xEF\xBB\xBF{\"jsonrpc\":\"2.0\",\"id\":ID,\"result\":{}}", true},
      {"NUL and junk", std::string("{\"jsonrpc\":\"2.0\",\"id\":ID,\"result\":{}}\0junk", 40), true},
      {"truncated", R"({"jsonrpc":"2.0","id":ID,"result":{"t":)", false},
      {"NaN", R"({"jsonrpc":"2.0","id":ID,"result":NaN})", false},
      {"1e400", R"({"jsonrpc":"2.0","result":1e400,"id":ID})", false},
      {"too deep", R"({"jsonrpc":"2.0","id":ID,"result":)" + std::string(100, '[') + std::string(100, ']') + "}",
       false},
      {"too long, id last", R"({"jsonrpc":"2.0","result":{"t":")" + bulk + R"("},"id":ID})", false},
  };

  Sandbox sb;
  sb.writeManifest();
  FakeEditor editor;
  auto bridge = sb.startBridge({"--no-start"}, {{"VEMO_MCP_ENDPOINT", editor.endpoint()}});
  ASSERT_TRUE(bridge);
  std::map<std::string, int> answers;  // id text: replies read
  auto readOut = [&](size_t count) {
    for (size_t i = 0; i < count; ++i) {
      auto line = bridge->readLine();
      ASSERT_TRUE(line) << bridge->stderrText();
      JsonDocument doc;
      ASSERT_EQ(jsonParseMessage(doc, *line, 64), JsonParseStatus::Parsed) << *line;
      ASSERT_FALSE(jsonHasRepeatedNames(doc)) << *line;
      const JsonValue* id = jsonFindMember(&doc, "id");
      ASSERT_TRUE(id != nullptr && id->IsNumber()) << *line;
      ++answers[jsonToString(*id)];
    }
  };

  int id = 0;
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    const std::string idText = std::to_string(++id);
    ASSERT_TRUE(bridge->writeLine(toolCall(idText, "echo", R"({"text":"x"})")));
    if (id == 1) {
      ASSERT_TRUE(editor.accept());
      editor.readLine();  // the hello
    }
    ASSERT_EQ(editor.readLine(), toolCall(idText, "echo", R"({"text":"x"})"));
    editor.write(withId(fault.line, idText) + "\n");
    readOut(1);
    ASSERT_EQ(answers[idText], 1);
    if (!fault.answers) {
      EXPECT_TRUE(bridge->waitForStderr("dropped a message from VEMO")) << bridge->stderrText();
    }
  }
  // A request still open when the editor goes is answered then, once.
  ASSERT_TRUE(bridge->writeLine(toolCall("99", "echo", R"({"text":"x"})")));
  EXPECT_EQ(editor.readLine(), toolCall("99", "echo", R"({"text":"x"})"));
  editor.hangUp();
  readOut(1);
  bridge->closeStdin();
  EXPECT_EQ(bridge->waitForExit(), std::optional<int>(0));
  for (int n = 1; n <= id; ++n) EXPECT_EQ(answers[std::to_string(n)], 1) << n;
  EXPECT_EQ(answers["99"], 1);
  EXPECT_EQ(answers.size(), faults.size() + 1);
}

}  // namespace
}  // namespace vemo::e2e
