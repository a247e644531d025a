// Shared between the portable and the platform parts of the channels; not for
// other users.
#pragma once

#include <functional>

namespace vemo {

// The test replacement of the owner check; empty when the system decides.
const std::function<bool()>& pipeOwnerCheckOverride();

}  // namespace vemo
