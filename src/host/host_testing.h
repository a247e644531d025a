// Test seams of the bridge host: checks and lookups that tests cannot steer
// through the system (another user's editor).
#pragma once

// The launcher's seams, which the host's tests steer as well.
#include "platform/launcher_testing.h"

#include <functional>

namespace vemo {

// Replaces the owner check of openEditorPipe: the function's answer is taken
// instead of the system's. An empty function restores the real check.
void setPipeOwnerCheckForTesting(std::function<bool()> check);

}  // namespace vemo
