// The JSON layer: every message and the manifest go through these few
// operations, so the parser modes and writer settings are fixed in one place.
// All text is UTF-8. Nothing here keeps state between calls.
#pragma once

#include "platform/utf8.h"

#include <rapidjson/document.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vemo {

using JsonDocument = rapidjson::Document;
using JsonValue = rapidjson::Value;
using JsonAllocator = rapidjson::Document::AllocatorType;

// Parses a whole text in iterative mode (nesting costs heap, not stack). A
// failure is recorded in the document (HasParseError); the root is then null.
// Numbers keep their values: doubles are read correctly rounded, so each
// one is written back as a text that reads as the same double, and a number
// that rounds to infinity fails as kParseErrorNumberTooBig.
void jsonParse(JsonDocument& doc, std::string_view text);
// As jsonParse, and ill-formed UTF-8 inside strings is a parse error. Used for
// every message that comes from the assistant.
void jsonParseMessage(JsonDocument& doc, std::string_view text);

enum class JsonParseStatus { Parsed, Malformed, TooDeep, TooLarge };
// As jsonParseMessage, and reading stops at the first value nested deeper
// than maxDepth levels (the root is level 1, a value inside a container one
// level deeper than the container), so a hostile line costs the memory of
// that much nesting, never of all of it. TooDeep leaves the document null
// with a parse error recorded where reading stopped; a text that breaks a
// rule before that point is Malformed, recorded as jsonParseMessage would.
// Reading also stops once the document would hold more than
// jsonDocumentBudget of the text's size (a line of millions of tiny values
// would otherwise take twenty times its size): TooLarge, the document null
// with a parse error recorded (not where reading stopped), whatever the
// text holds beyond.
JsonParseStatus jsonParseMessage(JsonDocument& doc, std::string_view text, size_t maxDepth);
// As jsonParse with the same limits: strings may hold ill-formed UTF-8, for
// a reader that writes them out cleaned.
JsonParseStatus jsonParse(JsonDocument& doc, std::string_view text, size_t maxDepth);
// The memory a document read from a text of that size may take: four times
// the text and 64 MiB, each value counted at what it takes while reading.
size_t jsonDocumentBudget(size_t textBytes);

// The text with every \u escape of a surrogate that has no partner turned
// into \uFFFD (same length, so offsets stay), or nothing when it has none.
// The parser refuses such escapes; a peer whose strings may hold them is
// read through this first.
std::optional<std::string> jsonReplaceLoneSurrogates(std::string_view text);

// Whether some object in the value holds two members of the same name.
bool jsonHasRepeatedNames(const JsonValue& value);
// Whether some value in it sits deeper than maxDepth levels, the value
// itself being level 1.
bool jsonDeeperThan(const JsonValue& value, size_t maxDepth);
// Whether the text is well-formed UTF-8 as a whole.
bool isWellFormedUtf8(std::string_view text);

// Compact one-line JSON: no whitespace, members in document order, bytes above
// 0x7F unescaped.
std::string jsonToString(const JsonValue& value);
// Appends the same text to out, for callers that assemble one text from
// several values. Walks with a heap stack, so a value nested a million levels
// deep costs memory, not call-stack depth.
void jsonAppend(std::string& out, const JsonValue& value);
// As jsonToString, for a value that came from a peer and goes out again:
// strings and member names keep only their well-formed UTF-8 (sanitizeUtf8),
// and of members that share a name only the first is written, the one that
// jsonFindMember and so every reader in this system takes, so the reader at
// the other end cannot act on another.
std::string jsonToCleanString(const JsonValue& value);

// Null when value is null, not an object, or has no member of that name; the
// first member of that name wins.
const JsonValue* jsonFindMember(const JsonValue* value, std::string_view name);
JsonValue* jsonFindMember(JsonValue* value, std::string_view name);

// Empty view when the value is not a string. Views point into the document.
std::string_view jsonStringView(const JsonValue& value);
// Empty view when the member is absent or not a string.
std::string_view jsonMemberString(const JsonValue* value, std::string_view name);

// A string value holding sanitizeUtf8(text), copied into the allocator.
JsonValue jsonMakeString(std::string_view text, JsonAllocator& alloc);
// Appends a member at the end of the object (no check for an existing name).
void jsonAddMember(JsonValue& object, std::string_view name, JsonValue&& value, JsonAllocator& alloc);
void jsonAddMember(JsonValue& object, std::string_view name, JsonValue& value, JsonAllocator& alloc);
void jsonAddStringMember(JsonValue& object, std::string_view name, std::string_view text, JsonAllocator& alloc);
// Adds nothing when the text is empty.
void jsonAddOptionalStringMember(JsonValue& object, std::string_view name, std::string_view text, JsonAllocator& alloc);

// One row of jsonAddStringMembers: a descriptor's text field as it goes out.
enum class JsonTextPresence { Always, UnlessEmpty };
struct JsonTextMember {
  std::string_view name;
  std::string_view text;
  JsonTextPresence presence = JsonTextPresence::Always;
};
// Appends the rows in order, each as jsonAddStringMember or (UnlessEmpty)
// jsonAddOptionalStringMember would: the descriptors the server lists are
// mostly such texts, and one table per descriptor keeps their order and
// which of them may be left out in one place.
void jsonAddStringMembers(JsonValue& object, std::initializer_list<JsonTextMember> members, JsonAllocator& alloc);

// True for a number written without fraction or exponent that fits a signed
// or unsigned 64-bit integer: the only numbers accepted as request ids.
bool jsonIsInteger(const JsonValue& value);

// Removes every member of that name from an object, the rest keeping their
// order. Does nothing to other values.
void jsonEraseMembers(JsonValue& object, std::string_view name);

}  // namespace vemo
