// What the stand-in child program reports about how it was started, as its
// --report command writes it. Each platform's half knows what it can see.
#pragma once

#include <string>

namespace vemo::testing {

// POSIX: the parent, session and own process ids, then each open descriptor
// below 1024, marked "n" when it is /dev/null. Windows: "started" only.
std::string childStartReport();

}  // namespace vemo::testing
