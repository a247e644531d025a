// The single home of the "<what> failed (error N)" wording.
#include "platform/system_failure.h"

#include <fmt/format.h>

namespace vemo {

std::string formatSystemFailure(std::string_view what, uint32_t code) {
  return fmt::format("{} failed (error {})", what, code);
}

}  // namespace vemo
