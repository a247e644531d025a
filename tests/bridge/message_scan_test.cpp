// The quick scan must give the parser's answer for every text it answers at
// all. Checked over samples and every small mutation of them.
#include "bridge/message_scan.h"

#include "mcp/server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemo {
namespace {

const std::vector<std::string> samples = {
    R"({"jsonrpc":"2.0","id":12345,"method":"tools/call","params":{"name":"draw_shape","arguments":{"points":[[2,2],[29,29]],"fill":true,"w":1.5,"x":null}}})",
    R"({"jsonrpc":"2.0","id":"a7","result":{"content":[{"type":"text","text":"ok"}],"isError":false}})",
    R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3,"reason":"user"}})",
    R"({"jsonrpc":"2.0","id":7,"method":"ping"})",
    R"({"jsonrpc":"2.0","id":"p-1","method":"tools/list","params":{ }})",
    R"({"jsonrpc":"1.0","jsonrpc":"2.0","id":7,"method":"ping","params":{"x":[]}})",
    R"({"id":8,"jsonrpc":"2.0","jsonrpc":"x","method":"ping","params":[],"params":{}})",
    R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"r-1"}})",
    R"( { "id" : 0 , "method" : "ping" , "params" : { } } )",
    R"({"id":"x\"y","method":"m\/n","params":{"requestId":"a\\b"}})",
    R"({"id":1,"id":"two","method":"notifications/cancelled","params":{"requestId":4},"params":{"requestId":5}})",
    R"({"method":"notifications/cancelled","params":{"requestId":-7}})",
    R"({"method":"notifications/cancelled","params":{"requestId":1e3,"requestId":2}})",
    R"({"id":18446744073709551615,"method":"big"})",
    R"({"id":123456789012345678,"method":"m"})",
    R"({"id":-0,"method":"m"})",
    R"({"id":2.50,"method":"m"})",
    "{\"id\":\"\xC3\xA9\xC3(\",\"method\":\"\xE2\x82\xAC\"}",
    R"({"id":"\u00e9","method":"m\u0031"})",
    R"({"i\u0064":5,"method":"m"})",
    R"({"params":{"req\u0075estId":1},"method":"notifications/cancelled"})",
    R"({"a":{"b":{"c":[[[{"d":"e"}]]]}},"id":[1],"method":{"x":1}})",
    R"({"id":true,"result":null})",
    R"({"id":false,"error":{"code":-32600,"message":"x"}})",
    R"({})",
    R"([1,2])",
    "\xEF\xBB\xBF{\"id\":1,\"method\":\"m\"}",
    std::string("{\"id\":1,\"method\":\"m\"}\0{", 23),
    "{\"id\":1,\"method\":\"m\"}\r\n\t ",
    // Strings long enough to be scanned a word at a time, so that every
    // mutation puts a special byte at every place in a word.
    R"({"id":"an-identifier-of-forty-bytes-or-so.....","method":"tools/call/with/a/rather/long/name"})",
};

void expectSame(const std::string& text, bool fromClient) {
  const std::optional<MessageInfo> quick = scanMessage(text, fromClient);
  if (!quick) return;
  const MessageInfo full = classifyMessageByParsing(text, fromClient);
  EXPECT_EQ(quick->isRequest, full.isRequest) << text;
  EXPECT_EQ(quick->isResponse, full.isResponse) << text;
  EXPECT_EQ(quick->id, full.id) << text;
  EXPECT_EQ(quick->method, full.method) << text;
  EXPECT_EQ(quick->cancelledId, full.cancelledId) << text;
  if (!quick->plainRequest) return;
  // The engine answers a plain request from what the scan read: its intake
  // must take the text as that request.
  EXPECT_TRUE(fromClient) << text;
  JsonDocument doc;
  EXPECT_TRUE(checkIntake(doc, text).isMessage) << text;
  const JsonValue* params = jsonFindMember(&doc, "params");
  EXPECT_EQ(params != nullptr, quick->emptyParams) << text;
  if (params != nullptr) {
    EXPECT_TRUE(params->IsObject() && params->MemberCount() == 0) << text;
  }
}

TEST(MessageScan, TellsPlainRequests) {
  struct Case {
    const char* text;
    bool plain;
    bool emptyParams;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", true, false},
      {R"({ "params" : { } , "method":"ping","id":"a","jsonrpc":"2.0"})", true, true},
      {R"({"jsonrpc":"2.0","jsonrpc":"1.0","id":7,"method":"ping"})", true, false},
      {R"({"jsonrpc":"1.0","jsonrpc":"2.0","id":7,"method":"ping"})", false, false},
      {R"({"jsonrpc":"2.0 ","id":7,"method":"ping"})", false, false},
      {R"({"jsonrpc":2.0,"id":7,"method":"ping"})", false, false},
      {R"({"id":7,"method":"ping"})", false, false},
      {R"({"jsonrpc":"2.0","method":"ping"})", false, false},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", false, false},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"_meta":{}}})", false, false},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping","params":[]})", false, false},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{},"params":1})", true, true},
      {R"({"jsonrpc":"2.0","id":7,"result":{}})", false, false},
      {R"({"jsonrpc":"2.0","id":999999999999999999,"method":"ping"})", true, false},
  };
  for (const Case& c : cases) {
    const std::optional<MessageInfo> client = scanMessage(c.text, true);
    ASSERT_TRUE(client.has_value()) << c.text;
    EXPECT_EQ(client->plainRequest, c.plain) << c.text;
    EXPECT_EQ(client->emptyParams, c.emptyParams) << c.text;
    // Only a client's line, validated as the intake validates it, is taken as read.
    EXPECT_FALSE(scanMessage(c.text, false)->plainRequest) << c.text;
  }
  // The engine makes a plain id an int64_t: every 18-digit integer is one,
  // not every 19-digit one.
  const std::optional<MessageInfo> nineteen =
      scanMessage(R"({"jsonrpc":"2.0","id":9999999999999999999,"method":"ping"})", true);
  EXPECT_FALSE(nineteen && nineteen->plainRequest);
}

TEST(MessageScan, AgreesWithTheParserOnEveryMutation) {
  const std::string bytes = std::string("\0\t\n\r \"',-.0129:[\\]abeflnrtu{}\x7F\x80\xC3\xFF", 34);
  size_t answered = 0, total = 0;
  auto check = [&](const std::string& text) {
    ++total;
    if (scanMessage(text)) ++answered;
    expectSame(text, false);
    expectSame(text, true);
  };
  for (const std::string& sample : samples) {
    check(sample);
    for (size_t i = 0; i <= sample.size(); ++i) {
      check(sample.substr(0, i));                                                // cut short
      if (i < sample.size()) check(sample.substr(0, i) + sample.substr(i + 1));  // one byte dropped
      for (char b : bytes) {
        std::string inserted = sample;
        inserted.insert(i, 1, b);
        check(inserted);
        if (i < sample.size()) {
          std::string replaced = sample;
          replaced[i] = b;
          check(replaced);
        }
      }
    }
  }
  // The scan must not simply give up everywhere.
  EXPECT_GT(answered * 4, total) << answered << " of " << total;
}

TEST(MessageScan, ClientLinesAreReadAsTheEngineReadsThem) {
  // An id with ill-formed UTF-8 is no id from a client; an editor's line is
  // read byte for byte.
  const std::string badId = "{\"id\":\"\xC3(\",\"method\":\"m\"}";
  EXPECT_EQ(classifyClientMessage(badId).id, "");
  EXPECT_EQ(classifyClientMessage(badId).method, "");
  EXPECT_EQ(classifyMessageByParsing(badId).id, "\"\xC3(\"");
  const std::string good = "{\"id\":\"\xC3\xA9\",\"method\":\"m\"}";
  ASSERT_TRUE(scanMessage(good, true).has_value());
  EXPECT_EQ(scanMessage(good, true)->id, "\"\xC3\xA9\"");
  // Beyond the engine's nesting limit a client's line is unparsable.
  const std::string deep = "{\"id\":1,\"method\":\"m\",\"p\":" + std::string(64, '[') + std::string(64, ']') + "}";
  EXPECT_EQ(classifyClientMessage(deep).method, "");
  EXPECT_EQ(classifyMessageByParsing(deep).method, "m");
}

TEST(MessageScan, AnswersPlainTrafficItself) {
  for (
      const char* text : {
          R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t","arguments":{"a":[1,2.5,"x",null,true]}}})",
          R"({"jsonrpc":"2.0","id":"abc","result":{}})",
          R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":9}})",
          R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
          R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"text":"tab\tquote\" fine"}})",
      }) {
    EXPECT_TRUE(scanMessage(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace vemo
