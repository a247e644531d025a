// Building request lines and reading reply lines for the end-to-end tests.
#include "e2e/messages.h"

#include "json/json.h"

namespace vemo::e2e {

// The text is turned into a JSON string value by the json library and serialized again, so the
// escaping is whatever that library writes. The document only provides the allocator.
std::string quoted(std::string_view text) {
  JsonDocument doc;
  JsonValue value = jsonMakeString(text, doc.GetAllocator());
  return jsonToString(value);
}

std::string request(std::string_view id, std::string_view method, std::string_view paramsJson) {
  // The id goes in verbatim as JSON text, while the method name is quoted and escaped.
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":)" + quoted(method);
  // An empty paramsJson leaves the "params" member out entirely, which is how pingRequest gets a
  // line with only jsonrpc, id and method.
  if (!paramsJson.empty()) line += ",\"params\":" + std::string(paramsJson);
  return line + "}";
}

std::string initializeRequest(std::string_view id) {
  return request(id, "initialize",
                 R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"e2e","version":"1"}})");
}

std::string initializedNotification() { return R"({"jsonrpc":"2.0","method":"notifications/initialized"})"; }

std::string pingRequest(std::string_view id) { return request(id, "ping"); }

std::string toolCall(std::string_view id, std::string_view tool, std::string_view argumentsJson) {
  return request(id, "tools/call", "{\"name\":" + quoted(tool) + ",\"arguments\":" + std::string(argumentsJson) + "}");
}

std::string paddedEchoCall(std::string_view id, size_t size) {
  const std::string head = std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) +
                           R"(,"method":"tools/call","params":{"name":"echo","arguments":{"text":"big"},)"
                           R"("_meta":{"padding":")";
  const std::string tail = R"("}}})";
  // The padding is the size minus the fixed head and the four-byte tail `"}}}`. For example, a
  // 120-byte head and size 1000 give 876 'x'. The size counts the returned text only, not the
  // newline that writeLine adds later.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

std::optional<Reply> parseReply(std::string_view line) {
  JsonDocument doc;
  jsonParse(doc, line);
  // A line that fails to parse, or parses to an array, string or number, gives no Reply.
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  const JsonValue* id = jsonFindMember(&doc, "id");
  // A message with no "id" member at all, such as a notification, is dropped in the same way.
  if (!id) return std::nullopt;
  Reply reply;
  // The id is serialized back to JSON, so a string id keeps its quotes and compares equal to the
  // text the request was built with.
  reply.idText = jsonToString(*id);
  if (const JsonValue* result = jsonFindMember(&doc, "result")) {
    reply.isResult = true;
    // isError counts only when it is a real boolean; otherwise toolIsError stays false.
    if (const JsonValue* isError = jsonFindMember(result, "isError"); isError && isError->IsBool())
      reply.toolIsError = isError->GetBool();
    if (const JsonValue* content = jsonFindMember(result, "content");
        content && content->IsArray() && !content->Empty())
      reply.firstText = std::string(jsonMemberString(&(*content)[0], "text"));
  }
  // The result and error branches are checked independently, so a line carrying both sets isResult
  // and isError.
  if (const JsonValue* error = jsonFindMember(&doc, "error")) {
    reply.isError = true;
    // A code that is missing or not an integer leaves code at 0.
    if (const JsonValue* code = jsonFindMember(error, "code"); code && code->IsInt64()) reply.code = code->GetInt64();
    reply.message = std::string(jsonMemberString(error, "message"));
  }
  return reply;
}

}  // namespace vemo::e2e
