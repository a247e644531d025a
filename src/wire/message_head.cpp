// A byte-at-a-time walk over the members of the top-level object: a state per
// token, a counter for the nesting of skipped values, and the few bytes of
// the current key and of the id. Plain runs inside skipped strings are
// passed in one search, since the bulk of a long line is one string.
#include "wire/message_head.h"

#include "json/json.h"
#include "json/lexical.h"

#include <cstring>

namespace vemo {

namespace {

// More than the longest spelling of "method" or "id" with escapes.
constexpr size_t maxKeyBytes = 64;

// Length of the run before the first quotation mark or backslash.
size_t plainRun(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '"' || bytes[i] == '\\') return i;
  }
  return bytes.size();
}

}  // namespace

void MessageHeadReader::endKey() {
  JsonDocument decoded;
  std::string_view name;
  if (!keyTooLong_) {
    name = key_;
    if (name.find('\\') != std::string_view::npos) {
      jsonParse(decoded, "\"" + key_ + "\"");
      name = jsonStringView(decoded);
    }
  }
  isId_ = name == "id" && !idSeen_;
  if (isId_) idSeen_ = true;
  if (name == "method") head_.hasMethod = true;
  key_.clear();
  keyTooLong_ = false;
}

void MessageHeadReader::endId() {
  if (idToken_.size() <= maxHeadIdBytes) {
    JsonDocument id;
    // Validated as a client's message is: an id of ill-formed bytes is no id.
    jsonParseMessage(id, idToken_);
    if (!id.HasParseError() && (id.IsString() || id.IsNumber())) head_.id = jsonToString(id);
  }
  std::string().swap(idToken_);
}

void MessageHeadReader::step(char c) {
  switch (state_) {
    case State::Start:
      // A byte-order mark is read past, as the parser does.
      if (bomBytes_ < 3 && c == "\xEF\xBB\xBF"[bomBytes_]) {
        ++bomBytes_;
        return;
      }
      if (bomBytes_ != 0 && bomBytes_ != 3) break;
      bomBytes_ = 3;  // a mark only counts at the very start
      if (isJsonBlank(c)) return;
      if (c != '{') break;
      state_ = State::BeforeKey;
      return;
    case State::BeforeKey:
      if (isJsonBlank(c)) return;
      if (c == '"') {
        state_ = State::Key;
        return;
      }
      if (c == '}' && firstKey_) {
        state_ = State::Stopped;
        return;
      }
      break;
    case State::Key:
    case State::KeyEscape:
      if (state_ == State::Key && c == '"') {
        endKey();
        state_ = State::Colon;
        return;
      }
      state_ = state_ == State::Key && c == '\\' ? State::KeyEscape : State::Key;
      if (key_.size() < maxKeyBytes) {
        key_.push_back(c);
      } else {
        keyTooLong_ = true;
      }
      return;
    case State::Colon:
      if (isJsonBlank(c)) return;
      if (c != ':') break;
      firstKey_ = false;
      state_ = State::BeforeValue;
      return;
    case State::BeforeValue:
      if (isJsonBlank(c)) return;
      if (isId_ && (c == '"' || c == '-' || (c >= '0' && c <= '9'))) {
        idToken_.push_back(c);
        state_ = c == '"' ? State::IdString : State::IdNumber;
        return;
      }
      if (c == '"') {
        state_ = State::String;
      } else if (c == '{' || c == '[') {
        depth_ = 1;
        state_ = State::Container;
      } else {
        state_ = State::Scalar;
      }
      return;
    case State::String:
      if (c == '"') state_ = State::AfterValue;
      if (c == '\\') state_ = State::StringEscape;
      return;
    case State::StringEscape:
      state_ = State::String;
      return;
    case State::Container:
      if (c == '"') state_ = State::ContainerString;
      if (c == '{' || c == '[') ++depth_;
      if ((c == '}' || c == ']') && --depth_ == 0) state_ = State::AfterValue;
      return;
    case State::ContainerString:
      if (c == '"') state_ = State::Container;
      if (c == '\\') state_ = State::ContainerEscape;
      return;
    case State::ContainerEscape:
      state_ = State::ContainerString;
      return;
    case State::IdString:
    case State::IdEscape:
      if (idToken_.size() <= maxHeadIdBytes) idToken_.push_back(c);
      if (state_ == State::IdString && c == '"') {
        endId();
        state_ = State::AfterValue;
        return;
      }
      state_ = state_ == State::IdString && c == '\\' ? State::IdEscape : State::IdString;
      return;
    case State::IdNumber:
      if (isJsonNumberByte(c)) {
        if (idToken_.size() <= maxHeadIdBytes) idToken_.push_back(c);
        return;
      }
      // A number is whole only once something follows it.
      endId();
      state_ = State::AfterValue;
      step(c);
      return;
    case State::Scalar:
      if (!isJsonBlank(c) && c != ',' && c != '}') return;
      state_ = State::AfterValue;
      step(c);
      return;
    case State::AfterValue:
      if (isJsonBlank(c)) return;
      if (c == ',') {
        state_ = State::BeforeKey;
        return;
      }
      if (c == '}') state_ = State::Stopped;
      break;
    case State::Stopped:
      return;
  }
  state_ = State::Stopped;
}

void MessageHeadReader::feed(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size() && state_ != State::Stopped) {
    if (state_ == State::String || state_ == State::ContainerString) {
      i += plainRun(bytes.substr(i));
      if (i == bytes.size()) return;
    }
    step(bytes[i++]);
  }
}

MessageHead readMessageHead(std::string_view text) {
  MessageHeadReader reader;
  reader.feed(text);
  return reader.head();
}

}  // namespace vemo
