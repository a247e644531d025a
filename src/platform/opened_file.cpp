// The part of OpenedFile that is the same on every platform: its test seam.

#include "platform/opened_file.h"

#include "platform/opened_file_testing.h"
#include "platform/platform_internal.h"

#include <utility>

namespace vemo {

namespace {
std::function<void(const std::filesystem::path&)>& beforeOpenSlot() {
  static std::function<void(const std::filesystem::path&)> step;
  return step;
}
}  // namespace

void detail::runBeforeFileOpen(const std::filesystem::path& path) {
  if (const auto& step = beforeOpenSlot()) step(path);
}

void setBeforeFileOpenForTesting(std::function<void(const std::filesystem::path&)> step) {
  beforeOpenSlot() = std::move(step);
}

}  // namespace vemo
