// Test seam of OpenedFile: a step run just before each open, so that a test
// can replace the file at the one moment that matters, without timing.
#pragma once

#include <filesystem>
#include <functional>

namespace vemo {

// An empty function removes the step.
void setBeforeFileOpenForTesting(std::function<void(const std::filesystem::path&)> step);

}  // namespace vemo
