// Reading id, method and the cancelled id out of a message. The scan checks
// the whole text for well-formedness as the parser would, but only for a
// plain subset of JSON; outside it, it gives up and the parser decides. So
// both paths answer alike for every text, and the common case skips building
// a document (about half the cost of relaying a tool call).
#include "bridge/message_scan.h"

#include "json/json.h"
#include "json/lexical.h"
#include "mcp/server.h"
#include "platform/utf8.h"
#include "wire/message_head.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace vemo {

namespace {

bool isIdValue(const JsonValue& value) { return value.IsString() || value.IsNumber(); }

// Whether a scanned name is `word`: with the length known when compiling,
// the comparison is a few instructions where string_view's calls memcmp.
template <size_t N>
bool is(std::string_view name, const char (&word)[N]) {
  return name.size() == N - 1 && std::memcmp(name.data(), word, N - 1) == 0;
}

// One JSON value as the scan saw it: its kind and its bytes in the text.
struct Token {
  enum Kind { None, String, PlainInteger, OtherNumber, Other } kind = None;
  std::string_view raw;  // strings: with their quotation marks
  bool escaped = false;  // strings: holds a backslash
};

class Scanner {
 public:
  Scanner(std::string_view text, bool validateUtf8, bool checkNames)
      : p_(text.data()),
        end_(text.data() + text.size()),
        special_(validateUtf8 ? specialOrHigh : specialOnly),
        highMask_(validateUtf8 ? kJsonByteHighs : 0),
        checkNames_(checkNames) {}

  // False when the text is outside the subset the scan judges.
  bool run() {
    skipBlanks();
    if (p_ == end_ || *p_ != '{') return false;
    if (!object(1, Where::Root)) return false;
    skipBlanks();
    return p_ == end_;
  }

  Token id, method, requestId, jsonrpc;
  enum class Params { Absent, Empty, Other } params = Params::Absent;

 private:
  enum class Where { Root, Params, Elsewhere };
  static constexpr int maxDepth = 32;
  // Member names compared in one object when names are checked; an object
  // with more is left to the parser, which compares them in linear time.
  static constexpr size_t maxCheckedNames = 32;

  // Bytes that end the plain run of a string: the quotation mark, the
  // backslash and the control bytes, and, where UTF-8 is validated, every
  // byte of a multi-byte sequence.
  using Table = std::array<bool, 256>;
  static constexpr Table specialOnly = [] {
    Table t{};
    for (int i = 0; i < 0x20; ++i) t[static_cast<size_t>(i)] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
  }();
  static constexpr Table specialOrHigh = [] {
    Table t = specialOnly;
    for (int i = 0x80; i < 0x100; ++i) t[static_cast<size_t>(i)] = true;
    return t;
  }();
  bool special(char c) const { return special_[static_cast<unsigned char>(c)]; }

  // Moves over the plain run of a string eight bytes at a time: a long
  // string (an image, a document) is most of a large message, and a byte
  // at a time it would cost more than everything else the bridge does with
  // it. Stops at the first special byte or where fewer than eight remain.
  void skipPlainWords() {
    while (end_ - p_ >= 8) {
      uint64_t word;
      std::memcpy(&word, p_, 8);
      // A borrow can mark only bytes after a real find, so "none" is exact,
      // and the byte loop finds where the special byte is.
      const uint64_t found = jsonSpecialBytes(word) | (word & highMask_);
      if (found != 0) {
        // The lowest marked byte, first in memory, is the special one: the
        // byte loop has nothing left to step over.
        if constexpr (std::endian::native == std::endian::little) p_ += std::countr_zero(found) / 8;
        return;
      }
      p_ += 8;
    }
  }

  void skipBlanks() {
    // Compact JSON has none: one comparison tells most calls.
    while (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ' && isJsonBlank(*p_)) ++p_;
  }

  bool string(Token& token) {
    const char* start = p_++;
    for (;;) {
      skipPlainWords();
      while (p_ != end_ && !special(*p_)) ++p_;
      if (p_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c < 0x20) return false;  // includes NUL, which would end the parser's input
      if (c >= 0x80) {
        // Ill-formed UTF-8 is the parser's call: the text fails there.
        const size_t size =
            utf8SequenceLength(reinterpret_cast<const unsigned char*>(p_), static_cast<size_t>(end_ - p_));
        if (size == 0) return false;
        p_ += size;
        continue;
      }
      if (c == '\\') {
        if (++p_ == end_) return false;
        switch (*p_) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            token.escaped = true;
            break;
          default:
            return false;  // \u (surrogates) and invalid escapes: the parser's call
        }
      }
      ++p_;
    }
    ++p_;
    token.kind = Token::String;
    token.raw = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
  }

  static bool isEmptyObject(std::string_view raw) {
    if (raw.size() < 2 || raw.front() != '{' || raw.back() != '}') return false;
    return raw.find_first_not_of(" \n\r\t", 1) == raw.size() - 1;
  }

  bool number(Token& token) {
    const char* start = p_;
    const size_t length = jsonNumberLength(p_, end_);
    if (length == 0) return false;
    // Exponents can overflow; long numbers turn into doubles whose text
    // differs from the digits; both are left to the parser.
    if (length > 100) return false;
    bool plain = true;
    for (; p_ != start + length; ++p_) {
      if (*p_ == 'e' || *p_ == 'E') return false;
      if (*p_ == '-' || *p_ == '.') plain = false;
    }
    const std::string_view raw(start, length);
    token.kind = plain && length <= maxPlainIdDigits ? Token::PlainInteger : Token::OtherNumber;
    token.raw = raw;
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool value(Token& token, int depth, Where where) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        token.kind = Token::Other;
        return object(depth + 1, where);
      case '[':
        token.kind = Token::Other;
        return array(depth + 1);
      case '"':
        return string(token);
      case 't':
        token.kind = Token::Other;
        return literal("true");
      case 'f':
        token.kind = Token::Other;
        return literal("false");
      case 'n':
        token.kind = Token::Other;
        return literal("null");
      default:
        return number(token);
    }
  }

  // Steps over a container's opening bracket; true when the container is
  // empty and has been stepped over whole.
  bool emptyContainer(char close) {
    ++p_;
    skipBlanks();
    if (p_ == end_ || *p_ != close) return false;
    ++p_;
    return true;
  }

  // What follows an element or a member: a comma and the next one (stepped
  // to), the container's closing bracket (stepped over), or anything else.
  enum class After { Next, Closed, Malformed };
  After afterItem(char close) {
    skipBlanks();
    if (p_ == end_) return After::Malformed;
    if (*p_ == close) {
      ++p_;
      return After::Closed;
    }
    if (*p_ != ',') return After::Malformed;
    ++p_;
    skipBlanks();
    return After::Next;
  }

  bool array(int depth) {
    if (depth > maxDepth) return false;
    if (emptyContainer(']')) return true;
    for (;;) {
      Token ignored;
      if (!value(ignored, depth, Where::Elsewhere)) return false;
      if (const After after = afterItem(']'); after != After::Next) return after == After::Closed;
    }
  }

  bool object(int depth, Where where) {
    if (depth > maxDepth) return false;
    if (emptyContainer('}')) return true;
    bool seenId = false, seenMethod = false, seenParams = false, seenRequestId = false, seenJsonrpc = false;
    // Left uninitialised: only names already read are looked at, and
    // clearing room for all of them cost as much as scanning a ping.
    struct Name {
      const char* data;
      size_t size;
    };
    Name names[maxCheckedNames];
    size_t nameCount = 0;
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      Token key;
      if (!string(key)) return false;
      // An escaped key may spell a member we read, or another key; only
      // plain keys are compared.
      if (key.escaped && (where != Where::Elsewhere || checkNames_)) return false;
      const std::string_view name = key.raw.substr(1, key.raw.size() - 2);
      if (checkNames_) {
        if (nameCount == maxCheckedNames) return false;
        for (size_t k = 0; k < nameCount; ++k) {
          if (std::string_view(names[k].data, names[k].size) == name) return false;
        }
        names[nameCount++] = {name.data(), name.size()};
      }
      skipBlanks();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skipBlanks();

      // Only the first member of a name counts, as with jsonFindMember.
      Token scratch;
      Token* into = &scratch;
      Where inner = Where::Elsewhere;
      if (where == Where::Root) {
        if (is(name, "id") && !seenId) {
          seenId = true;
          into = &id;
        } else if (is(name, "method") && !seenMethod) {
          seenMethod = true;
          into = &method;
        } else if (is(name, "jsonrpc") && !seenJsonrpc) {
          seenJsonrpc = true;
          into = &jsonrpc;
        } else if (is(name, "params") && !seenParams) {
          seenParams = true;
          inner = Where::Params;
          params = Params::Other;
        }
      } else if (where == Where::Params && is(name, "requestId") && !seenRequestId) {
        seenRequestId = true;
        into = &requestId;
      }
      const char* start = p_;
      if (!value(*into, depth, inner)) return false;
      if (inner == Where::Params && isEmptyObject(std::string_view(start, static_cast<size_t>(p_ - start)))) {
        params = Params::Empty;
      }
      if (const After after = afterItem('}'); after != After::Next) return after == After::Closed;
    }
  }

  const char* p_;
  const char* end_;
  const Table& special_;
  const uint64_t highMask_;  // the bytes above 0x7F are special too where UTF-8 is validated
  bool checkNames_;
};

// The compact JSON text of an id-like token, or false when only the parser
// can tell (escaped strings, numbers that may not be written as they came).
bool idText(const Token& token, std::string& out) {
  switch (token.kind) {
    case Token::String:
      if (token.escaped) return false;
      out.assign(token.raw);
      return true;
    case Token::PlainInteger:
      out.assign(token.raw);
      return true;
    case Token::OtherNumber:
      return false;
    default:
      out.clear();  // absent, or not a string or number: no id
      return true;
  }
}

}  // namespace

std::optional<MessageInfo> scanMessage(std::string_view text, bool fromClient) {
  return scanMessage(text, fromClient ? ScanRules::Client : ScanRules::Plain);
}

std::optional<MessageInfo> scanMessage(std::string_view text, ScanRules rules) {
  Scanner scanner(text, rules != ScanRules::Plain, rules == ScanRules::Editor);
  if (!scanner.run()) return std::nullopt;
  MessageInfo info;
  if (!idText(scanner.id, info.id)) return std::nullopt;
  const bool hasId = !info.id.empty();
  if (scanner.method.kind == Token::String) {
    if (scanner.method.escaped) return std::nullopt;
    info.method.assign(scanner.method.raw.substr(1, scanner.method.raw.size() - 2));
    info.isRequest = hasId;
  } else if (rules != ScanRules::Editor || scanner.method.kind == Token::None) {
    info.isResponse = hasId;
  }
  if (is(info.method, "notifications/cancelled") && !idText(scanner.requestId, info.cancelledId)) return std::nullopt;
  const Token& version = scanner.jsonrpc;
  info.plainRequest = rules == ScanRules::Client && info.isRequest && version.kind == Token::String &&
                      is(version.raw, "\"2.0\"") && scanner.params != Scanner::Params::Other;
  info.emptyParams = info.plainRequest && scanner.params == Scanner::Params::Empty;
  return info;
}

namespace {

// An editor line is an answer only when it has no "method" at all: one whose
// "method" is not a string answers nothing, and the request its id names
// stays open (see judgeEditorLine).
MessageInfo infoFromDocument(const JsonDocument& doc, bool fromEditor = false) {
  MessageInfo info;
  if (!doc.IsObject()) return info;
  auto idText = [](const JsonValue& id) { return jsonToString(id); };
  const JsonValue* id = jsonFindMember(&doc, "id");
  const bool hasId = id != nullptr && isIdValue(*id);
  if (hasId) info.id = idText(*id);
  const JsonValue* method = jsonFindMember(&doc, "method");
  if (method != nullptr && method->IsString()) {
    info.method = std::string(jsonStringView(*method));
    info.isRequest = hasId;
  } else if (!fromEditor || method == nullptr) {
    info.isResponse = hasId;
  }
  if (info.method == "notifications/cancelled") {
    const JsonValue* requestId = jsonFindMember(jsonFindMember(&doc, "params"), "requestId");
    if (requestId != nullptr && isIdValue(*requestId)) info.cancelledId = idText(*requestId);
  }
  return info;
}

// The member that jsonToCleanString keeps under `name`: the first whose
// name reads so once cleaned (cleaning can turn a name into "id").
const JsonValue* findCleanMember(const JsonValue* object, std::string_view name) {
  if (object == nullptr || !object->IsObject()) return nullptr;
  for (const auto& member : object->GetObject()) {
    const std::string_view raw = jsonStringView(member.name);
    // Cleaning only takes bytes away.
    if (raw.size() >= name.size() && (raw == name || sanitizeUtf8(raw) == name)) return &member.value;
  }
  return nullptr;
}

// What infoFromDocument would read from the document's cleaned text, read
// from the document itself, so that the text is not parsed again.
MessageInfo infoFromCleanedDocument(const JsonDocument& doc) {
  MessageInfo info;
  if (!doc.IsObject()) return info;
  const JsonValue* id = findCleanMember(&doc, "id");
  const bool hasId = id != nullptr && isIdValue(*id);
  if (hasId) info.id = jsonToCleanString(*id);
  const JsonValue* method = findCleanMember(&doc, "method");
  if (method != nullptr && method->IsString()) {
    info.method = sanitizeUtf8(jsonStringView(*method));
    info.isRequest = hasId;
  } else if (method == nullptr) {
    info.isResponse = hasId;
  }
  if (info.method == "notifications/cancelled") {
    const JsonValue* requestId = findCleanMember(findCleanMember(&doc, "params"), "requestId");
    if (requestId != nullptr && isIdValue(*requestId)) info.cancelledId = jsonToCleanString(*requestId);
  }
  return info;
}

bool startsWithByteOrderMark(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF"; }

}  // namespace

MessageInfo classifyMessageByParsing(std::string_view text, bool fromClient) {
  JsonDocument doc;
  if (fromClient) {
    const JsonParseStatus status = jsonParseMessage(doc, text, maxMessageNesting);
    if (status == JsonParseStatus::TooLarge) {
      MessageInfo info;
      info.tooLarge = true;
      return info;
    }
    if (status != JsonParseStatus::Parsed) return {};
  } else {
    jsonParse(doc, text);
  }
  if (doc.HasParseError()) return {};
  return infoFromDocument(doc);
}

EditorLineVerdict judgeEditorLine(std::string_view text) {
  EditorLineVerdict verdict;
  if (std::optional<MessageInfo> quick = scanMessage(text, ScanRules::Editor)) {
    verdict.info = std::move(*quick);
    return verdict;
  }
  const std::optional<std::string> revised = jsonReplaceLoneSurrogates(text);
  JsonDocument doc;
  const JsonParseStatus status = jsonParse(doc, revised ? std::string_view(*revised) : text, maxMessageNesting);
  if (status != JsonParseStatus::Parsed) {
    verdict.fate = EditorLineFate::Drop;
    switch (status) {
      case JsonParseStatus::TooDeep:
        verdict.problem = "is nested deeper than 64 levels";
        break;
      case JsonParseStatus::TooLarge:
        verdict.problem = "holds more values than the bridge reads in a line of its size";
        verdict.info.tooLarge = true;
        break;
      default:
        verdict.problem = "is not valid JSON";
        break;
    }
    const MessageHead head = readMessageHead(text);
    verdict.info.id = head.id;
    verdict.info.isResponse = !head.id.empty() && !head.hasMethod;
    return verdict;
  }
  // A NUL ends what the parser reads: whatever follows it is not passed on.
  const bool asItCame = !revised && !startsWithByteOrderMark(text) && text.find('\0') == std::string_view::npos &&
                        isWellFormedUtf8(text) && !jsonHasRepeatedNames(doc);
  if (asItCame) {
    verdict.info = infoFromDocument(doc, true);
    return verdict;
  }
  verdict.fate = EditorLineFate::RelayCleaned;
  verdict.cleaned = jsonToCleanString(doc);
  verdict.info = infoFromCleanedDocument(doc);
  return verdict;
}

MessageInfo classifyClientMessage(std::string_view text) {
  ClientLineReading reading;
  readClientLine(text, reading);
  return std::move(reading.info);
}

void readClientLine(std::string_view text, ClientLineReading& reading) {
  if (std::optional<MessageInfo> quick = scanMessage(text, ScanRules::Client)) {
    reading.info = std::move(*quick);
    return;
  }
  JsonDocument& doc = reading.doc.emplace();
  reading.status = parseForIntake(doc, text);
  reading.info = {};
  if (reading.status == JsonParseStatus::TooLarge) {
    reading.info.tooLarge = true;
  } else if (reading.status == JsonParseStatus::Parsed) {
    reading.info = infoFromDocument(doc);
  }
}

}  // namespace vemo
