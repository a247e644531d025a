// The MCP server engine: takes one JSON-RPC message text at a time, checks
// it, answers it or hands it to a handler, and sends every reply as one
// compact JSON text through an IMessageChannel. Knows nothing of pipes or
// processes. Not thread-safe: the owner calls it on one thread.
#pragma once

#include "json/json.h"
#include "mcp/descriptors.h"
#include "mcp/methods.h"
#include "mcp/tool_call.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// The outgoing side of the engine: one send per reply, in order.
class IMessageChannel {
 public:
  virtual ~IMessageChannel() = default;
  virtual void send(std::string message) = 0;
};

// Thrown by request handlers; the intake turns it into the error reply.
class RequestError : public std::runtime_error {
 public:
  RequestError(int16_t errorCode, const std::string& message)
      : std::runtime_error(message), code(errorCode), message_(std::make_shared<const std::string>(message)) {}
  // The whole message: what() ends at the first zero byte, and a message
  // may quote a peer's text that holds one.
  const std::string& message() const { return *message_; }
  int16_t code;
  std::shared_ptr<JsonDocument> data;  // the root value is the error's "data"

 private:
  std::shared_ptr<const std::string> message_;  // shared: copying an exception must not throw
};

// JSON-RPC error codes the engine produces; the bridge core answers with
// some of them too.
inline constexpr int16_t kParseError = -32700;
inline constexpr int16_t kInvalidRequest = -32600;
inline constexpr int16_t kMethodNotFound = -32601;
inline constexpr int16_t kInvalidParams = -32602;
inline constexpr int16_t kInternalError = -32603;
inline constexpr int16_t kUnsupportedVersion = -32022;
inline constexpr int16_t kResourceNotFound = -32002;

// The deepest nesting of a client's message that the intake accepts, the
// root counting as level 1.
inline constexpr size_t maxMessageNesting = 64;

inline constexpr std::array<std::string_view, 3> initializeVersions = {"2025-11-25", "2025-06-18", "2025-03-26"};
inline constexpr std::string_view perRequestVersion = "2026-07-28";

std::string makeResultReply(const JsonValue& id, const JsonValue& result);
// The same reply around a result already written as compact JSON text.
std::string makeResultReply(const JsonValue& id, std::string_view resultText);
std::string makeErrorReply(const JsonValue& id, int16_t code, std::string_view message,
                           const JsonValue* data = nullptr);

struct MessageHead;
// The refusal of a message too large to read: "Message too long", with the
// id its head tells when that is one the engine would echo (a request's
// string or integer id), else null.
std::string makeTooLongReply(const MessageHead& head);

// The intake's verdict on a message text before any handler sees it: parsed
// with UTF-8 validation up to the nesting limit, then checked as a JSON-RPC
// request or notification whose "params", when present, is an object. The bridge core asks it about the lines it will
// not route, so that it answers them exactly as the engine would.
struct IntakeVerdict {
  std::string refusal;     // the error reply owed when the text is refused
  bool isMessage = false;  // a valid request or notification, in doc; never both set
};
IntakeVerdict checkIntake(JsonDocument& doc, std::string_view text);
// The two steps of checkIntake, for a caller that reads the text itself:
// the parse (the status belongs with the document), and the verdict on it.
JsonParseStatus parseForIntake(JsonDocument& doc, std::string_view text);
IntakeVerdict judgeIntake(const JsonDocument& doc, JsonParseStatus status, std::string_view text);

// A request as a quick reading of its line found it. Whoever passes one
// vouches that the intake takes the line as a request with this id and
// method and with "params" absent or empty.
//
// The most digits of an integer id taken as read: every integer of that many
// digits is an int64_t, which handleRequest makes the id from. An id the
// conversion still refuses is read again by the intake.
inline constexpr size_t maxPlainIdDigits = 18;
struct ReadRequest {
  // Compact JSON: a string without escapes, or a non-negative integer of at
  // most maxPlainIdDigits digits.
  std::string_view idText;
  std::string_view method;
  bool emptyParams = false;  // "params" is {} rather than absent
};

class MCPServer {
 public:
  MCPServer(IMessageChannel& channel, IMCPToolProvider& provider, MCPServerInfo info);
  ~MCPServer();
  MCPServer(const MCPServer&) = delete;
  MCPServer& operator=(const MCPServer&) = delete;

  // Any byte string is accepted; replies go through the channel.
  void handleMessage(std::string_view text);
  // The same for a line already read: its answer without reading it again.
  void handleRequest(std::string_view text, const ReadRequest& request);
  // The same for a line the caller parsed with parseForIntake, which gave
  // `status`.
  void handleParsed(std::string_view text, const JsonDocument& doc, JsonParseStatus status);

  // Tool calls not yet finished, keyed by the compact JSON text of their id.
  const std::map<std::string, std::weak_ptr<MCPToolCall>>& callsInFlight() const { return callsInFlight_; }
  const std::optional<std::vector<std::string>>& helloArgs() const { return helloArgs_; }

 private:
  friend struct MCPToolCall;

  // `idText`: the id's compact text when the caller read it (handleRequest),
  // else empty.
  void answerRequest(const JsonValue& id, std::string_view method, const JsonValue* params,
                     std::string_view idText = {});
  void dispatchRequest(const JsonValue& id, std::string_view method, const JsonValue* params,
                       std::string_view idText = {});
  void handleNotification(std::string_view method, const JsonValue* params);
  void startToolCall(const JsonValue& id, const JsonValue* params, bool perRequestMode);
  void finishToolCall(MCPToolCall& call, MCPToolResult result);

  IMessageChannel& channel_;
  IMCPToolProvider& provider_;
  MCPServerInfo info_;
  std::shared_ptr<MCPToolCall::Link> link_;
  std::optional<std::vector<std::string>> helloArgs_;
  bool firstMessageSeen_ = false;
  std::map<std::string, std::weak_ptr<MCPToolCall>> callsInFlight_;
  // The text of each result that depends only on method, mode and profile,
  // built at its first request: a listing of many tools costs far more to
  // build than to copy. By method (in the order of kEngineMethods), then
  // mode: the profile is settled by the first message, before any request
  // is answered.
  std::array<std::optional<std::string>, std::size(kEngineMethods) * 2> fixedResults_;
};

}  // namespace vemo
