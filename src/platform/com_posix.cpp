// POSIX has no COM: entering the apartment always succeeds and leaving it
// does nothing; the guard keeps its bookkeeping and messages.
#include "platform/platform_internal.h"

namespace vemo::detail {

int32_t enterComApartment() { return 0; }
void leaveComApartment() {}

}  // namespace vemo::detail
