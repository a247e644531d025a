#include "json/json.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace vemo {

namespace {
constexpr unsigned kPlainFlags = rapidjson::kParseIterativeFlag;
constexpr unsigned kMessageFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;
}  // namespace

void jsonParse(JsonDocument& doc, std::string_view text) {
  doc.Parse<kPlainFlags>(text.data(), text.size());
}

void jsonParseMessage(JsonDocument& doc, std::string_view text) {
  doc.Parse<kMessageFlags>(text.data(), text.size());
}

std::string jsonToString(const JsonValue& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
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
