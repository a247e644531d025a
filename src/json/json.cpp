#include "json/json.h"

#include <rapidjson/memorystream.h>

#include <cstring>
#include <utility>
#include <vector>

namespace vemo {

namespace {
constexpr unsigned kPlainFlags = rapidjson::kParseIterativeFlag;
constexpr unsigned kMessageFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

unsigned hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// Offset of the first \u escape naming a low surrogate that does not follow a
// high one, or npos. The reader checks that a high surrogate is followed by a
// low one but decodes a lone low surrogate into ill-formed UTF-8, which would
// then be echoed into our replies. Only called on a text that parsed, so every
// backslash before the end of the value starts an escape.
size_t loneLowSurrogate(std::string_view text) {
  // A NUL ends the input for the reader; what follows it was never parsed.
  const void* nul = std::memchr(text.data(), '\0', text.size());
  const size_t end = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text.data()) : text.size();
  size_t i = 0;
  while (i < end) {
    const void* hit = std::memchr(text.data() + i, '\\', end - i);
    if (hit == nullptr) break;
    i = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    if (text[i + 1] != 'u') {
      i += 2;
      continue;
    }
    const unsigned unit = hexValue(text[i + 2]) << 12 | hexValue(text[i + 3]) << 8 | hexValue(text[i + 4]) << 4 |
                          hexValue(text[i + 5]);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return i;
    i += unit >= 0xD800 && unit <= 0xDBFF ? 12 : 6;  // a pair was checked whole by the reader
  }
  return std::string_view::npos;
}

// The reader's own stream skips each byte of a byte-order mark on its own,
// so a stray leading 0xBB or 0xBF would vanish; only the whole mark may.
// Offsets stay counted from the first byte of the text, mark included.
template <unsigned flags>
void parseWithMark(JsonDocument& doc, std::string_view text) {
  rapidjson::MemoryStream stream(text.data(), text.size());
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    for (int k = 0; k < 3; ++k) stream.Take();
  }
  doc.ParseStream<flags, rapidjson::UTF8<>>(stream);
}

template <unsigned flags>
void parseText(JsonDocument& doc, std::string_view text) {
  parseWithMark<flags>(doc, text);
  if (!doc.HasParseError()) {
    const size_t bad = loneLowSurrogate(text);
    if (bad == std::string_view::npos) return;
    // Let the reader itself report the error at the escape: the same prefix
    // with a high surrogate left unpaired fails exactly there.
    std::string prefix(text.substr(0, bad + 2));
    prefix += "D800\"";
    parseWithMark<flags>(doc, prefix);
  }
  // A failed parse leaves the document's previous root in place.
  doc.SetNull();
}

void writeScalar(JsonWriter& writer, const JsonValue& value) {
  switch (value.GetType()) {
    case rapidjson::kNullType:
      writer.Null();
      break;
    case rapidjson::kFalseType:
      writer.Bool(false);
      break;
    case rapidjson::kTrueType:
      writer.Bool(true);
      break;
    case rapidjson::kStringType:
      writer.String(value.GetString(), value.GetStringLength());
      break;
    default:
      if (value.IsDouble()) writer.Double(value.GetDouble());
      else if (value.IsInt()) writer.Int(value.GetInt());
      else if (value.IsUint()) writer.Uint(value.GetUint());
      else if (value.IsInt64()) writer.Int64(value.GetInt64());
      else writer.Uint64(value.GetUint64());
      break;
  }
}
}  // namespace

void jsonParse(JsonDocument& doc, std::string_view text) { parseText<kPlainFlags>(doc, text); }

void jsonParseMessage(JsonDocument& doc, std::string_view text) { parseText<kMessageFlags>(doc, text); }

void jsonWrite(JsonWriter& writer, const JsonValue& value) {
  if (!value.IsObject() && !value.IsArray()) {
    writeScalar(writer, value);
    return;
  }
  // Each open container with the index of its next child.
  std::vector<std::pair<const JsonValue*, rapidjson::SizeType>> open;
  const JsonValue* next = &value;
  for (;;) {
    if (next != nullptr) {
      if (next->IsObject()) {
        writer.StartObject();
        open.emplace_back(next, 0);
      } else if (next->IsArray()) {
        writer.StartArray();
        open.emplace_back(next, 0);
      } else {
        writeScalar(writer, *next);
      }
      next = nullptr;
    }
    if (open.empty()) return;
    auto& [container, index] = open.back();
    if (container->IsObject()) {
      if (index == container->MemberCount()) {
        writer.EndObject();
        open.pop_back();
        continue;
      }
      const auto& member = container->MemberBegin()[index++];
      writer.Key(member.name.GetString(), member.name.GetStringLength());
      next = &member.value;
    } else {
      if (index == container->Size()) {
        writer.EndArray();
        open.pop_back();
        continue;
      }
      next = &container->Begin()[index++];
    }
  }
}

std::string jsonToString(const JsonValue& value) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  jsonWrite(writer, value);
  return std::string(buffer.GetString(), buffer.GetSize());
}

const JsonValue* jsonFindMember(const JsonValue* value, std::string_view name) {
  if (value == nullptr || !value->IsObject()) return nullptr;
  for (auto it = value->MemberBegin(); it != value->MemberEnd(); ++it) {
    const JsonValue& key = it->name;
    if (key.GetStringLength() == name.size() &&
        std::string_view(key.GetString(), key.GetStringLength()) == name) {
      return &it->value;
    }
  }
  return nullptr;
}

JsonValue* jsonFindMember(JsonValue* value, std::string_view name) {
  return const_cast<JsonValue*>(jsonFindMember(static_cast<const JsonValue*>(value), name));
}

std::string_view jsonStringView(const JsonValue& value) {
  if (!value.IsString()) return {};
  return std::string_view(value.GetString(), value.GetStringLength());
}

std::string_view jsonMemberString(const JsonValue* value, std::string_view name) {
  const JsonValue* member = jsonFindMember(value, name);
  return member ? jsonStringView(*member) : std::string_view();
}

JsonValue jsonMakeString(std::string_view text, JsonAllocator& alloc) {
  const std::string clean = sanitizeUtf8(text);
  return JsonValue(clean.data(), static_cast<rapidjson::SizeType>(clean.size()), alloc);
}

void jsonAddMember(JsonValue& object, std::string_view name, JsonValue&& value, JsonAllocator& alloc) {
  JsonValue key(name.data(), static_cast<rapidjson::SizeType>(name.size()), alloc);
  object.AddMember(key, value, alloc);
}

void jsonAddMember(JsonValue& object, std::string_view name, JsonValue& value, JsonAllocator& alloc) {
  jsonAddMember(object, name, std::move(value), alloc);
}

void jsonAddStringMember(JsonValue& object, std::string_view name, std::string_view text, JsonAllocator& alloc) {
  jsonAddMember(object, name, jsonMakeString(text, alloc), alloc);
}

void jsonAddOptionalStringMember(JsonValue& object, std::string_view name, std::string_view text,
                                 JsonAllocator& alloc) {
  if (!text.empty()) jsonAddStringMember(object, name, text, alloc);
}

bool jsonIsInteger(const JsonValue& value) {
  // RapidJSON keeps integers that fit 64 bits as Int64/Uint64 and turns
  // everything else (fractions, exponents, larger values) into doubles.
  return value.IsInt64() || value.IsUint64();
}

std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b0 = p[i];
    size_t len = 1;
    if (b0 >= 0xC0 && b0 <= 0xDF) len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3;
    else if (b0 >= 0xF0 && b0 <= 0xF7) len = 4;
    const size_t avail = n - i < len ? n - i : len;
    bool ok = avail == len;
    if (ok) {
      auto cont = [&](size_t k) { return p[i + k] >= 0x80 && p[i + k] <= 0xBF; };
      switch (len) {
        case 1:
          ok = b0 < 0x80;
          break;
        case 2:
          ok = b0 >= 0xC2 && cont(1);
          break;
        case 3:
          ok = cont(1) && cont(2) && !(b0 == 0xE0 && p[i + 1] < 0xA0) && !(b0 == 0xED && p[i + 1] > 0x9F);
          break;
        default:
          ok = b0 <= 0xF4 && cont(1) && cont(2) && cont(3) && !(b0 == 0xF0 && p[i + 1] < 0x90) &&
               !(b0 == 0xF4 && p[i + 1] > 0x8F);
          break;
      }
    }
    if (ok) out.append(text.data() + i, len);
    i += avail;
  }
  return out;
}

}  // namespace vemo
