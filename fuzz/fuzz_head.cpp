// Holds the top-level reader of over-long and unparsable lines to the full
// parse: on a text that parses as an object it gives the parse's id and tells
// whether a "method" member is there; after every prefix of any text it gives
// that same id or none, and never a method the whole does not have; and it
// reads the same however the text is cut into pieces.
#include "wire/message_head.h"
#include "json/json.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s (input of %zu bytes)\n", what, text.size());
  std::abort();
}

bool same(const vemo::MessageHead& a, const vemo::MessageHead& b) { return a.id == b.id && a.hasMethod == b.hasMethod; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 13;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const vemo::MessageHead whole = vemo::readMessageHead(text);
  vemo::MessageHeadReader cut;
  for (size_t at = 0; at < text.size(); at += piece) cut.feed(text.substr(at, piece));
  if (!same(cut.head(), whole)) fail("the head differs by how the text was cut", text);

  vemo::JsonDocument doc;
  vemo::jsonParseMessage(doc, text);
  if (doc.HasParseError() || !doc.IsObject()) return 0;
  const vemo::JsonValue* id = vemo::jsonFindMember(&doc, "id");
  const std::string idText = id != nullptr && (id->IsString() || id->IsNumber()) ? vemo::jsonToString(*id) : "";
  const bool hasMethod = vemo::jsonFindMember(&doc, "method") != nullptr;
  // An id whose text may pass the reader's bound is not read by design.
  const bool idReadable = text.size() <= vemo::maxHeadIdBytes;
  if (idReadable && whole.id != idText) fail("the head's id is not the parse's", text);
  if (whole.hasMethod != hasMethod) fail("the head's method is not the parse's", text);

  vemo::MessageHeadReader prefix;
  for (size_t at = 0; at < text.size(); ++at) {
    prefix.feed(text.substr(at, 1));
    const vemo::MessageHead& head = prefix.head();
    if (!head.id.empty() && head.id != idText) fail("a prefix gives another id", text);
    if (head.hasMethod && !hasMethod) fail("a prefix gives a method the whole has not", text);
  }
  return 0;
}
