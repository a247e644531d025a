// JSON-RPC lines the end-to-end tests send, and a reader for the replies they
// get back. Ids are passed as their JSON text ("7", "\"a\"") because the
// bridge compares them that way too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vemo::e2e {

std::string initializeRequest(std::string_view id);
std::string initializedNotification();
std::string pingRequest(std::string_view id);
std::string request(std::string_view id, std::string_view method, std::string_view paramsJson = {});
// "tools/call" with the tool name and its arguments object.
std::string toolCall(std::string_view id, std::string_view tool, std::string_view argumentsJson = "{}");
// A "tools/call" of the echo tool, arguments {"text":"big"}, whose line is
// exactly `size` bytes; the padding sits in "_meta", which the editor does
// not echo, so the answer stays small.
std::string paddedEchoCall(std::string_view id, size_t size);
// A JSON string literal holding the text.
std::string quoted(std::string_view text);

struct Reply {
  std::string idText;  // compact JSON text of "id"; "null" for a null id
  bool isResult = false;
  bool isError = false;
  long long code = 0;        // "error"."code"
  std::string message;       // "error"."message"
  bool toolIsError = false;  // "result"."isError" of a tool call
  std::string firstText;     // "result"."content"[0]."text" when present
};
// Empty when the line is not a JSON object with an id.
std::optional<Reply> parseReply(std::string_view line);

}  // namespace vemo::e2e
