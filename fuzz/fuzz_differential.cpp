// Holds the two fast paths to the slow ones they stand in for, on the same
// bytes: the quick message scan to the full parse, and the JSON writer to
// RapidJSON's own writer. Any difference aborts.
#include "bridge/message_scan.h"
#include "json/json.h"
#include "mcp/server.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s (input of %zu bytes)\n", what, text.size());
  std::abort();
}

std::string rapidjsonText(const vemo::JsonValue& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The editor's scan lets a line through as it came only when every reader
// takes it alike: strictly well-formed, no name repeated, and read as the
// parse reads it.
void compareEditorScan(std::string_view text) {
  const vemo::EditorLineVerdict verdict = vemo::judgeEditorLine(text);
  if (verdict.fate == vemo::EditorLineFate::Drop) return;
  const std::string_view sent = verdict.fate == vemo::EditorLineFate::Relay ? text : verdict.cleaned;
  vemo::JsonDocument doc;
  if (vemo::jsonParseMessage(doc, sent, vemo::maxMessageNesting) != vemo::JsonParseStatus::Parsed ||
      vemo::jsonHasRepeatedNames(doc) || sent.substr(0, 3) == "\xEF\xBB\xBF" ||
      sent.find('\0') != std::string_view::npos) {
    fail("an editor line goes out that readers may take differently", text);
  }
  const vemo::MessageInfo full = vemo::classifyMessageByParsing(sent, true);
  // An editor line answers a request only when it has no "method" at all.
  const bool answers = full.isResponse && vemo::jsonFindMember(&doc, "method") == nullptr;
  if (verdict.info.isResponse != answers || verdict.info.id != full.id) {
    fail("the editor line's verdict reads another id than its text", text);
  }
}

void compareScan(std::string_view text) {
  const std::optional<vemo::MessageInfo> quick = vemo::scanMessage(text);
  if (!quick) return;  // outside what the scan judges: the parser decides alone
  const vemo::MessageInfo full = vemo::classifyMessageByParsing(text);
  if (quick->isRequest != full.isRequest || quick->isResponse != full.isResponse || quick->id != full.id ||
      quick->method != full.method || quick->cancelledId != full.cancelledId) {
    fail("the scan and the parse differ", text);
  }
}

// A client's request the scan calls plain is answered from what the scan
// read: the intake must take the text as that request.
void comparePlainRequest(std::string_view text) {
  const std::optional<vemo::MessageInfo> quick = vemo::scanMessage(text, vemo::ScanRules::Client);
  if (!quick || !quick->plainRequest) return;
  vemo::JsonDocument doc;
  if (!vemo::checkIntake(doc, text).isMessage) fail("the intake refuses a plain request", text);
  const vemo::JsonValue* id = vemo::jsonFindMember(&doc, "id");
  const vemo::JsonValue* method = vemo::jsonFindMember(&doc, "method");
  const vemo::JsonValue* params = vemo::jsonFindMember(&doc, "params");
  if (id == nullptr || vemo::jsonToString(*id) != quick->id || vemo::jsonStringView(*method) != quick->method ||
      (params != nullptr) != quick->emptyParams || (params != nullptr && params->MemberCount() != 0)) {
    fail("a plain request is not the request the intake reads", text);
  }
}

// Doubles are held to what every writer of them promises, reading back as
// the same double; their digits are free (the shortest form, or RapidJSON's
// Grisu2, which sometimes writes one digit more).
void checkDouble(double value, std::string_view text) {
  if (!std::isfinite(value)) fail("a parsed number beyond the double range", text);
  const std::string written = vemo::jsonToString(vemo::JsonValue(value));
  const double back = std::strtod(written.c_str(), nullptr);
  if (back != value || std::signbit(back) != std::signbit(value)) fail("a written double reads back as another", text);
}

// Checks every double of the value and turns it into null, so that what is
// left must be written exactly as RapidJSON writes it. True when there was one.
bool takeDoubles(vemo::JsonValue& root, std::string_view text) {
  bool found = false;
  std::vector<vemo::JsonValue*> open{&root};
  while (!open.empty()) {
    vemo::JsonValue* value = open.back();
    open.pop_back();
    if (value->IsDouble()) {
      checkDouble(value->GetDouble(), text);
      value->SetNull();
      found = true;
    } else if (value->IsArray()) {
      for (auto& element : value->GetArray()) open.push_back(&element);
    } else if (value->IsObject()) {
      // By index: comparing RapidJSON's mutable member iterators is ambiguous in C++20.
      for (rapidjson::SizeType i = 0; i < value->MemberCount(); ++i) open.push_back(&value->MemberBegin()[i].value);
    }
  }
  return found;
}

void compareWriters(const vemo::JsonValue& value, std::string_view text) {
  vemo::JsonDocument rest;
  rest.CopyFrom(value, rest.GetAllocator());
  const bool doubles = takeDoubles(rest, text);
  if (vemo::jsonToString(rest) != rapidjsonText(rest)) fail("the writers differ", text);
  // What the writer wrote reads back to a value it writes the same way.
  // Doubles only once the reader rounds them correctly: RapidJSON's
  // normal-precision reading may land one unit off the written digits.
  if (doubles) return;
  const std::string ours = vemo::jsonToString(value);
  vemo::JsonDocument again;
  vemo::jsonParse(again, ours);
  if (again.HasParseError() || vemo::jsonToString(again) != ours) fail("written text reads back differently", text);
}

// Values the parser never yields from short texts: the input's bytes as one
// string (any byte, control bytes and ill-formed UTF-8 included), and its
// bytes read as 64-bit numbers of each kind.
void compareBuiltValues(std::string_view text) {
  vemo::JsonDocument doc;
  doc.SetArray();
  auto& alloc = doc.GetAllocator();
  doc.PushBack(vemo::JsonValue(text.data(), static_cast<rapidjson::SizeType>(text.size()), alloc), alloc);
  for (size_t i = 0; i + 8 <= text.size(); i += 8) {
    uint64_t bits;
    std::memcpy(&bits, text.data() + i, sizeof bits);
    double real;
    std::memcpy(&real, &bits, sizeof real);
    if (std::isfinite(real)) checkDouble(real, text);  // nobody builds NaN or infinity
    doc.PushBack(vemo::JsonValue(bits), alloc);
    doc.PushBack(vemo::JsonValue(static_cast<int64_t>(bits)), alloc);
    doc.PushBack(vemo::JsonValue(static_cast<int32_t>(bits)), alloc);
  }
  if (vemo::jsonToString(doc) != rapidjsonText(doc)) fail("the writers differ on built values", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  compareScan(text);
  compareEditorScan(text);
  comparePlainRequest(text);

  vemo::JsonDocument plain;
  vemo::jsonParse(plain, text);
  if (!plain.HasParseError()) compareWriters(plain, text);
  vemo::JsonDocument message;
  vemo::jsonParseMessage(message, text);
  if (!message.HasParseError()) {
    compareWriters(message, text);
    // Validation only refuses; what it accepts reads as the plain parse does.
    // (Compared as written: RapidJSON's own equality is not reflexive for
    // objects with repeated member names.)
    if (plain.HasParseError() || vemo::jsonToString(message) != vemo::jsonToString(plain)) {
      fail("the two parse modes differ", text);
    }
  }
  compareBuiltValues(text);
  return 0;
}
