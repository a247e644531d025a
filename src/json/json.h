// The JSON layer: every message and the manifest go through these few
// operations, so the parser modes and writer settings are fixed in one place.
// All text is UTF-8. Nothing here keeps state between calls.
#pragma once

#include "platform/utf8.h"

#include <rapidjson/document.h>

#include <string>
#include <string_view>

namespace vemo {

using JsonDocument = rapidjson::Document;
using JsonValue = rapidjson::Value;
using JsonAllocator = rapidjson::Document::AllocatorType;

// Parses a whole text in iterative mode (nesting costs heap, not stack). A
// failure is recorded in the document (HasParseError); the root is then null.
void jsonParse(JsonDocument& doc, std::string_view text);
// As jsonParse, and ill-formed UTF-8 inside strings is a parse error. Used for
// every message that comes from the assistant.
void jsonParseMessage(JsonDocument& doc, std::string_view text);

// Compact one-line JSON: no whitespace, members in document order, bytes above
// 0x7F unescaped.
std::string jsonToString(const JsonValue& value);
// Appends the same text to out, for callers that assemble one text from
// several values. Walks with a heap stack, so a value nested a million levels
// deep costs memory, not call-stack depth.
void jsonAppend(std::string& out, const JsonValue& value);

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
void jsonAddOptionalStringMember(JsonValue& object, std::string_view name, std::string_view text,
                                 JsonAllocator& alloc);

// True for a number written without fraction or exponent that fits a signed
// or unsigned 64-bit integer: the only numbers accepted as request ids.
bool jsonIsInteger(const JsonValue& value);

}  // namespace vemo
