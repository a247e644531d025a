// The two ways classifyMessage reads a message: a quick scan for the plain
// messages that make up nearly all traffic, and a full parse for the rest.
// Exposed for the test that holds them to the same answers.
#pragma once

#include "bridge/core.h"

#include <optional>
#include <string_view>

namespace vemo {

// The answer of classifyMessageByParsing, or nothing when the text uses
// anything the scan does not judge itself (escapes in the members it reads,
// \u escapes, exponents, NUL bytes, a byte-order mark, deep nesting, and,
// for a client's line, ill-formed UTF-8...).
std::optional<MessageInfo> scanMessage(std::string_view text, bool fromClient = false);

// Parses the whole text as a document and reads the members. A client's
// line is parsed as the engine's intake parses it: ill-formed UTF-8 or
// nesting beyond its limit make it unparsable.
MessageInfo classifyMessageByParsing(std::string_view text, bool fromClient = false);

}  // namespace vemo
