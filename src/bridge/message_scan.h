// What the bridge reads of a message to route it: its kind, id, method and,
// for a cancellation, the id it cancels. Two ways lie behind it: a quick scan
// for the plain messages that make up nearly all traffic, and a full parse
// for the rest; both are exposed for the test that holds them to the same
// answers.
#pragma once

#include "json/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace vemo {

struct MessageInfo {
  bool isRequest = false;
  bool isResponse = false;
  std::string id;           // compact JSON text of a string or number id; empty when none
  std::string method;       // empty when none
  std::string cancelledId;  // "notifications/cancelled" only: params.requestId as JSON text
  // Set by the scan of a client's line only: a request the engine's intake
  // takes as it stands ("jsonrpc" is "2.0", "params" absent or empty), so
  // that the engine can answer it from id and method without a parse.
  bool plainRequest = false;
  bool emptyParams = false;  // plainRequest: "params" is {} rather than absent
  // Read by a parse that passed its memory bound (jsonDocumentBudget): the
  // line is treated as one too long to frame, and nothing else is set.
  bool tooLarge = false;
};

// Reads a client's message as the engine's intake would: ill-formed UTF-8 or
// nesting beyond its limit leave it without id or method, so no id holding
// ill-formed bytes is ever tracked or echoed.
MessageInfo classifyClientMessage(std::string_view text);

// The same reading, keeping the document when it took a parse: that parse is
// the intake's own (parseForIntake), so the line is never parsed again.
struct ClientLineReading {
  MessageInfo info;
  std::optional<JsonDocument> doc;  // set when the scan left the line to the parser
  JsonParseStatus status = JsonParseStatus::Parsed;
};
void readClientLine(std::string_view text, ClientLineReading& reading);

// The answer of classifyMessageByParsing, or nothing when the text uses
// anything the scan does not judge itself (escapes in the members it reads,
// \u escapes, exponents, NUL bytes, a byte-order mark, deep nesting, and,
// for a client's line, ill-formed UTF-8...).
std::optional<MessageInfo> scanMessage(std::string_view text, bool fromClient = false);
// The same with the rules named: Client validates UTF-8; Editor also leaves
// to the parser every object that repeats a member name (or has many).
enum class ScanRules { Plain, Client, Editor };
std::optional<MessageInfo> scanMessage(std::string_view text, ScanRules rules);

// Parses the whole text as a document and reads the members. A client's
// line is parsed as the engine's intake parses it: ill-formed UTF-8 or
// nesting beyond its limit make it unparsable.
MessageInfo classifyMessageByParsing(std::string_view text, bool fromClient = false);

// What becomes of an editor's line on its way to the client, decided once,
// with the reading the client side gets: a sound line goes as it came; one
// that parses (without the nesting limit being passed) but holds ill-formed
// UTF-8, an unpaired surrogate, a repeated member name, a byte-order mark or
// bytes after a NUL goes out as the bridge read it, cleaned (first member of a
// name wins); anything else is dropped.
enum class EditorLineFate { Relay, RelayCleaned, Drop };
struct EditorLineVerdict {
  EditorLineFate fate = EditorLineFate::Relay;
  // Relay and RelayCleaned: what the client will read. Drop: the id and kind
  // that the top level could still tell (a response or nothing).
  MessageInfo info;
  std::string cleaned;       // RelayCleaned: the text to send
  std::string_view problem;  // Drop: why, to complete "dropped a message from VEMO that "
};
EditorLineVerdict judgeEditorLine(std::string_view text);

}  // namespace vemo
