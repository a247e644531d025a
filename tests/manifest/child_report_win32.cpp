#include "manifest/child_report.h"

namespace vemo::testing {

// The Windows tests only need to know that the child ran.
std::string childStartReport() { return "started\n"; }

}  // namespace vemo::testing
