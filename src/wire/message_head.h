// Reading the top level of a message without keeping it: what is left to go
// on for a line too long to keep (its bytes are walked as they are skipped)
// or one that does not parse, so that its sender can still be answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vemo {

struct MessageHead {
  // The compact JSON text of the first top-level "id" member when that is a
  // string (of well-formed UTF-8) or a number, as the message parse gives it;
  // empty when the member is of another kind, longer than maxHeadIdBytes, or
  // not reached.
  std::string id;
  bool hasMethod = false;  // a top-level "method" member was reached
};

// Ids longer than this are not read: no client uses one, and the reader's
// memory stays bounded.
inline constexpr size_t maxHeadIdBytes = 4096;

// Walks the top-level object of a text given in pieces, in constant memory,
// skipping each member's value without building it. Stops for good at the
// first byte that breaks the grammar of the top level or after the object's
// end; what it read before stays.
class MessageHeadReader {
 public:
  void feed(std::string_view bytes);
  const MessageHead& head() const { return head_; }
  void reset() { *this = MessageHeadReader(); }

 private:
  enum class State : uint8_t {
    Start,            // blanks, a byte-order mark, then "{"
    BeforeKey,        // blanks, then a key's quotation mark (or "}" before the first)
    Key,              // inside a key
    KeyEscape,        // after a backslash in a key
    Colon,            // blanks, then ":"
    BeforeValue,      // blanks, then a value
    String,           // inside a string value that is skipped
    StringEscape,     //
    Container,        // inside an object or array that is skipped
    ContainerString,  // inside a string in it
    ContainerEscape,  //
    Scalar,           // inside a number or literal that is skipped
    IdString,         // inside the string value of the first "id"
    IdEscape,         //
    IdNumber,         // inside the number value of the first "id"
    AfterValue,       // blanks, then "," or "}"
    Stopped           // the object ended, or a byte broke its grammar
  };
  void step(char c);
  void endKey();
  void endId();

  State state_ = State::Start;
  size_t bomBytes_ = 0;   // of a byte-order mark at the very start
  bool firstKey_ = true;  // no member read yet: "}" may close the object
  bool idSeen_ = false;   // the first "id" member was reached: later ones do not count
  bool isId_ = false;     // the key just read is that first "id"
  uint64_t depth_ = 0;    // inside a skipped container
  std::string key_;       // raw, at most a few bytes more than any name looked for
  bool keyTooLong_ = false;
  std::string idToken_;
  MessageHead head_;
};

// The same reader over a whole text.
MessageHead readMessageHead(std::string_view text);

}  // namespace vemo
