// Names for what tests make in places they share (the temporary folder, the
// namespace of pipes): tests run side by side as separate processes, and one
// process makes many, so a name carries the process id and a count.
#pragma once

#include <string>
#include <string_view>

namespace vemo::testing {

// "<prefix>-<process id>-<n>", n counting up within the process.
std::string uniqueName(std::string_view prefix);

}  // namespace vemo::testing
