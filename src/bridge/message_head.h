// Reading the id of a message from its beginning alone: what is left of a
// line too long to keep, so that the request it answers can still be ended.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemo {

// The compact JSON text of the top-level "id" member (a string or a number),
// as classifyMessage gives it, when the head holds that member whole; the
// first such member wins. Nothing when the head is not the start of a JSON
// object, ends before the id, or the id is of another kind.
std::optional<std::string> idTextFromMessageHead(std::string_view head);

}  // namespace vemo
