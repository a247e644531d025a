// Test seam of the pipe client: the owner check, which tests cannot steer
// through the system (Wine runs every process as one user).
#pragma once

#include <functional>

namespace vemo {

// Replaces the owner check of tryOpenEditorPipe: the function's answer is
// taken instead of the system's. An empty function restores the real check.
void setPipeOwnerCheckForTesting(std::function<bool()> check);

}  // namespace vemo
