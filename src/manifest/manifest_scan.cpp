// One pass over a manifest's text. It accepts only what it can read as
// certainly as the document reader, and gives up (returning nothing) on
// anything else, so that the two always agree: the document reader is the
// rule, this is its fast path for the plain text editors write.
#include "manifest/manifest_scan.h"

#include "json/json.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace vemo {

namespace {

// Nesting it follows: far below what the document reader refuses, so
// nothing near that limit is decided here.
constexpr int maxDepth = 16;
// Members of one schema object compared for repeated names.
constexpr std::size_t comparedNames = 32;

// Bytes a string token may hold as they are: not a quote, a backslash nor a
// control character.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x100; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return table;
}();

// Whether eight bytes are all printable ASCII other than a quote and a
// backslash, the run of a string token, tested at once.
bool plainAscii8(const char* bytes) {
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t highBits = 0x8080808080808080ULL;
  uint64_t word;
  std::memcpy(&word, bytes, 8);
  const uint64_t quote = word ^ (ones * '"');
  const uint64_t backslash = word ^ (ones * '\\');
  const uint64_t special =
      ((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | word;
  return (special & highBits) == 0;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool atEnd() {
    skipSpace();
    return p_ == end_;
  }

  bool eat(char c) {
    skipSpace();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool next(char c) {
    skipSpace();
    return p_ != end_ && *p_ == c;
  }

  // A string token: its bytes between the quotes, and whether it holds an
  // escape. Only the escapes that stand for one fixed byte are taken.
  bool rawString(std::string_view& raw, bool& escaped) {
    if (!eat('"')) return false;
    const char* start = p_;
    escaped = false;
    bool high = false;
    for (;;) {
      while (end_ - p_ >= 8 && plainAscii8(p_)) p_ += 8;
      // Up to eight bytes one at a time: past those that end the run or
      // are above ASCII.
      const char* stop = end_ - p_ > 8 ? p_ + 8 : end_;
      while (p_ != stop && kPlain[static_cast<unsigned char>(*p_)]) {
        high = high || static_cast<unsigned char>(*p_) >= 0x80;
        ++p_;
      }
      if (p_ == end_) return false;
      if (p_ == stop) continue;
      if (*p_ == '"') break;
      if (*p_ != '\\' || end_ - p_ < 2 || std::strchr("\"\\/bfnrt", p_[1]) == nullptr || p_[1] == '\0') return false;
      escaped = true;
      p_ += 2;
    }
    raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    // The document reader keeps bytes that are not UTF-8 as they are; such
    // a text is left to it.
    return !high || isWellFormedUtf8(raw);
  }

  bool string(std::string& out) {
    std::string_view raw;
    bool escaped = false;
    if (!rawString(raw, escaped)) return false;
    if (!escaped) {
      out.assign(raw);
      return true;
    }
    out.clear();
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        out.push_back(raw[i]);
        continue;
      }
      const char e = raw[++i];
      out.push_back(e == 'b' ? '\b' : e == 'f' ? '\f' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
    }
    return true;
  }

  // A string member's value into `out`; any other value leaves it empty, as
  // the document reader's text fields do.
  bool text(std::string& out) {
    if (next('"')) return string(out);
    out.clear();
    return value(0);
  }

  // Any value, checked and passed over. In a schema (`schema`), only what
  // the clean writer would write back byte for byte: no "\/" escape and no
  // name twice in an object (numbers are plain integers everywhere).
  bool value(int depth, bool schema = false) {
    if (depth > maxDepth) return false;
    skipSpace();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return objectValue(depth, schema);
      case '[': {
        ++p_;
        if (eat(']')) return true;
        do {
          if (!value(depth + 1, schema)) return false;
        } while (eat(','));
        return eat(']');
      }
      case '"': {
        std::string_view raw;
        bool escaped = false;
        if (!rawString(raw, escaped)) return false;
        return !(schema && escaped && raw.find("\\/") != std::string_view::npos);
      }
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  // An object, each member handed to `member(name)`, which reads its value.
  template <typename Member>
  bool object(Member member) {
    if (!eat('{')) return false;
    if (eat('}')) return true;
    do {
      std::string_view name;
      bool escaped = false;
      if (!rawString(name, escaped) || escaped || !eat(':') || !member(name)) return false;
    } while (eat(','));
    return eat('}');
  }

  template <typename Element>
  bool array(Element element) {
    if (!eat('[')) return false;
    if (eat(']')) return true;
    do {
      if (!element()) return false;
    } while (eat(','));
    return eat(']');
  }

  // An object value as it will go out to a client: the clean writer's text
  // of it, made from its own bytes.
  bool schema(std::string& out) {
    skipSpace();
    if (p_ == end_ || *p_ != '{') return false;
    const char* start = p_;
    spaced_ = false;
    if (!value(1, true)) return false;
    out.clear();
    if (!spaced_) {
      out.assign(start, p_);
      return true;
    }
    out.reserve(static_cast<std::size_t>(p_ - start));
    bool inString = false;
    for (const char* c = start; c != p_; ++c) {
      if (inString) {
        out.push_back(*c);
        if (*c == '\\') {
          out.push_back(*++c);
        } else if (*c == '"') {
          inString = false;
        }
      } else if (*c == '"') {
        inString = true;
        out.push_back(*c);
      } else if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') {
        out.push_back(*c);
      }
    }
    return true;
  }

  // A value that must be `true`/`false` for a hint; anything else is none.
  bool hint(std::optional<bool>& out) {
    out.reset();
    if (next('t') || next('f')) {
      out = *p_ == 't';
      return value(0);
    }
    return value(0);
  }

  // A value that counts as true only when it is the literal true.
  bool isTrue(bool& out) {
    out = next('t');
    return value(0);
  }

  // "format": the integer 1 as written.
  bool one(bool& out) {
    skipSpace();
    out = end_ - p_ >= 1 && *p_ == '1' && (end_ - p_ == 1 || std::strchr("0123456789.eE", p_[1]) == nullptr);
    return value(0);
  }

 private:
  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
      spaced_ = true;
      ++p_;
    }
  }

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  // Plain integers only, of at most 18 digits: what every reader takes as
  // the same integer and writes back the same. A fraction or an exponent
  // is left to the document reader.
  bool number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const std::size_t count = static_cast<std::size_t>(p_ - digits);
    if (count == 0 || count > 18 || (*digits == '0' && (count > 1 || digits != start))) return false;
    return p_ == end_ || std::strchr(".eE", *p_) == nullptr || *p_ == '\0';
  }

  bool objectValue(int depth, bool schema) {
    // The names of the open schema objects, each object's after the ones of
    // those around it: one store for the whole scan.
    const std::size_t first = names_.size();
    const bool read = object([&](std::string_view name) {
      if (schema) {
        if (names_.size() - first == comparedNames) return false;
        for (std::size_t i = first; i < names_.size(); ++i) {
          if (names_[i] == name) return false;
        }
        names_.push_back(name);
      }
      return value(depth + 1, schema);
    });
    names_.resize(first);
    return read;
  }

  const char* p_;
  const char* end_;
  bool spaced_ = false;
  std::vector<std::string_view> names_;
};

// Which of an object's known members were read: a second one of a name
// would make "the first wins" a question, which is left to the document.
class Seen {
 public:
  bool first(std::size_t index) {
    const uint32_t bit = uint32_t{1} << index;
    if ((bits_ & bit) != 0) return false;
    bits_ |= bit;
    return true;
  }
  bool has(std::size_t index) const { return (bits_ & (uint32_t{1} << index)) != 0; }

 private:
  uint32_t bits_ = 0;
};

// The index of `name` in `names`, or names.size().
std::size_t indexOf(std::string_view name, std::initializer_list<std::string_view> names) {
  std::size_t i = 0;
  for (const std::string_view n : names) {
    if (n == name) return i;
    ++i;
  }
  return i;
}

bool scanTool(Scanner& in, MCPToolDescriptor& tool) {
  Seen seen;
  const bool read = in.object([&](std::string_view name) {
    const std::size_t i = indexOf(name, {"name", "title", "description", "inputSchema", "outputSchema", "annotations"});
    if (i == 6) return in.value(0);
    if (!seen.first(i)) return false;
    switch (i) {
      case 0:
        return in.text(tool.name);
      case 1:
        return in.text(tool.title);
      case 2:
        return in.text(tool.description);
      case 3:
        return in.schema(tool.inputSchema);
      case 4:
        return in.next('{') ? in.schema(tool.outputSchema) : in.value(0);
      default:
        if (!in.next('{')) return in.value(0);
        return in.object([&](std::string_view hintName) {
          const std::size_t h =
              indexOf(hintName, {"readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint"});
          if (h == 4) return in.value(0);
          if (!seen.first(6 + h)) return false;
          std::optional<bool>* hints[] = {&tool.readOnlyHint, &tool.destructiveHint, &tool.idempotentHint,
                                          &tool.openWorldHint};
          return in.hint(*hints[h]);
        });
    }
  });
  // A tool the document reader would refuse is its to refuse.
  return read && seen.has(3) && !tool.name.empty();
}

bool scanPrompt(Scanner& in, MCPPromptDescriptor& prompt) {
  Seen seen;
  return in.object([&](std::string_view name) {
    const std::size_t i = indexOf(name, {"name", "title", "description", "text", "arguments"});
    if (i == 5) return in.value(0);
    if (!seen.first(i)) return false;
    std::string* texts[] = {&prompt.name, &prompt.title, &prompt.description, &prompt.text};
    if (i < 4) return in.text(*texts[i]);
    if (!in.next('[')) return in.value(0);
    return in.array([&] {
      MCPPromptArgument argument;
      Seen argumentSeen;
      const bool read = in.object([&](std::string_view member) {
        const std::size_t a = indexOf(member, {"name", "description", "required"});
        if (a == 3) return in.value(0);
        if (!argumentSeen.first(a)) return false;
        if (a == 2) return in.isTrue(argument.required);
        return in.text(a == 0 ? argument.name : argument.description);
      });
      prompt.arguments.push_back(std::move(argument));
      return read;
    });
  });
}

bool scanResource(Scanner& in, MCPResourceDescriptor& resource) {
  Seen seen;
  return in.object([&](std::string_view name) {
    const std::size_t i = indexOf(name, {"uri", "name", "title", "description", "mimeType", "text"});
    if (i == 6) return in.value(0);
    if (!seen.first(i)) return false;
    std::string* texts[] = {&resource.uri,         &resource.name,     &resource.title,
                            &resource.description, &resource.mimeType, &resource.text};
    return in.text(*texts[i]);
  });
}

bool scanProfile(Scanner& in, MCPManifestProfile& profile) {
  Seen seen;
  return in.object([&](std::string_view name) {
    const std::size_t i = indexOf(name, {"name", "tools"});
    if (i == 2) return in.value(0);
    if (!seen.first(i)) return false;
    if (i == 0) return in.text(profile.name);
    return in.array([&] {
      MCPToolDescriptor tool;
      if (!scanTool(in, tool)) return false;
      profile.tools.push_back(std::move(tool));
      return true;
    });
  }) && seen.has(1);
}

}  // namespace

std::optional<MCPManifest> scanManifest(std::string_view text) {
  Scanner in(text);
  MCPManifest manifest;
  Seen seen;
  bool formatIsOne = false;
  const bool read = in.object([&](std::string_view name) {
    const std::size_t i =
        indexOf(name, {"format", "version", "executable_stamp", "server", "profiles", "prompts", "resources"});
    if (i == 7) return in.value(0);
    if (!seen.first(i)) return false;
    switch (i) {
      case 0:
        return in.one(formatIsOne);
      case 1:
        return in.text(manifest.version);
      case 2:
        return in.text(manifest.executable_stamp);
      case 3: {
        Seen serverSeen;
        MCPServerInfo& server = manifest.server;
        return in.object([&](std::string_view member) {
          const std::size_t s = indexOf(member, {"name", "title", "version", "instructions"});
          if (s == 4) return in.value(0);
          if (!serverSeen.first(s)) return false;
          std::string* texts[] = {&server.name, &server.title, &server.version, &server.instructions};
          return in.text(*texts[s]);
        });
      }
      case 4:
        return in.array([&] {
          MCPManifestProfile profile;
          if (!scanProfile(in, profile)) return false;
          manifest.profiles.push_back(std::move(profile));
          return true;
        });
      default:
        if (!in.next('[')) return in.value(0);
        if (i == 5) {
          return in.array([&] {
            MCPPromptDescriptor prompt;
            if (!scanPrompt(in, prompt)) return false;
            manifest.server.prompts.push_back(std::move(prompt));
            return true;
          });
        }
        return in.array([&] {
          MCPResourceDescriptor resource;
          if (!scanResource(in, resource)) return false;
          manifest.server.resources.push_back(std::move(resource));
          return true;
        });
    }
  });
  if (!read || !in.atEnd() || !formatIsOne || !seen.has(3) || manifest.profiles.empty()) return std::nullopt;
  return manifest;
}

}  // namespace vemo
