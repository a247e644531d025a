/*
 * Splits the received bytes into lines, calling the platform's receive until a newline arrives or
 * it fails.
 */
#include "host/fake_editor.h"

namespace vemo {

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
