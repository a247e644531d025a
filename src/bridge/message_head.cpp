// A forward-only walk over the members of the top-level object, skipping
// each value without building it, that stops at the first "id".
#include "bridge/message_head.h"

#include "json/json.h"

namespace vemo {

namespace {

class HeadReader {
 public:
  explicit HeadReader(std::string_view text) : text_(text) {}

  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool take(char c) {
    skipSpace();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool atEnd() const { return at_ >= text_.size(); }
  char peek() const { return text_[at_]; }

  // A string token with its quotes, escapes left as they are.
  std::optional<std::string_view> stringToken() {
    skipSpace();
    if (atEnd() || peek() != '"') return std::nullopt;
    const std::size_t start = at_++;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\\') {
        ++at_;
      } else if (c == '"') {
        return text_.substr(start, at_ - start);
      }
    }
    return std::nullopt;
  }

  // A number or literal token; complete only when something follows it.
  std::optional<std::string_view> bareToken() {
    skipSpace();
    const std::size_t start = at_;
    while (at_ < text_.size() &&
           std::string_view("+-.0123456789eEtruefalsn").find(text_[at_]) != std::string_view::npos) {
      ++at_;
    }
    if (at_ == start || atEnd()) return std::nullopt;
    return text_.substr(start, at_ - start);
  }

  // Any value; false when the head ends inside it.
  bool skipValue() {
    skipSpace();
    if (atEnd()) return false;
    if (peek() == '"') return stringToken().has_value();
    if (peek() != '{' && peek() != '[') return bareToken().has_value();
    std::size_t depth = 0;
    while (!atEnd()) {
      const char c = peek();
      if (c == '"') {
        if (!stringToken()) return false;
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return true;
    }
    return false;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::string> idTextFromMessageHead(std::string_view head) {
  HeadReader reader(head);
  if (!reader.take('{')) return std::nullopt;
  for (;;) {
    const std::optional<std::string_view> key = reader.stringToken();
    if (!key || !reader.take(':')) return std::nullopt;
    JsonDocument name;
    jsonParse(name, *key);
    if (name.IsString() && jsonStringView(name) == "id") {
      reader.skipSpace();
      if (reader.atEnd()) return std::nullopt;
      const std::optional<std::string_view> token = reader.peek() == '"' ? reader.stringToken() : reader.bareToken();
      if (!token) return std::nullopt;
      JsonDocument id;
      jsonParse(id, *token);
      if (id.HasParseError() || !(id.IsString() || id.IsNumber())) return std::nullopt;
      return jsonToString(id);
    }
    if (!reader.skipValue() || !reader.take(',')) return std::nullopt;
  }
}

}  // namespace vemo
