#include "host/fake_editor.h"

#include <atomic>

#include <fmt/format.h>

#include "support/platform.h"

namespace vemo {

std::string uniqueName() {
  static std::atomic<int> counter{0};
  return fmt::format("vemo-host-test-{}-{}", testing::processTag(), counter++);
}

std::string FakeEditor::readLine() {
  while (pending_.find('\n') == std::string::npos) {
    if (std::optional<std::string> failure = receive()) return *failure;
  }
  const std::size_t end = pending_.find('\n');
  std::string line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  return line;
}

}  // namespace vemo
