/*
 * The counter is atomic and shared by every caller, so two threads using one prefix still get
 * different names.
 */
#include "support/unique_name.h"

#include <atomic>

#include "support/platform.h"

namespace vemo::testing {

std::string uniqueName(std::string_view prefix) {
  static std::atomic<int> counter{0};
  return std::string(prefix) + "-" + processTag() + "-" + std::to_string(counter++);
}

}  // namespace vemo::testing
