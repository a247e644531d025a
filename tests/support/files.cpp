/*
 * Polling and whole-file reads for tests that wait on a child process's output, both built only on
 * the standard file system and stream calls.
 */
#include "support/files.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace vemo::testing {

bool waitForFile(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::error_code error;
  // An error from exists, such as a refused lookup, counts as not there yet, so polling goes on
  // every 10 ms until the deadline.
  while (!std::filesystem::exists(path, error)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  // If the file did not open, nothing is inserted and the result is empty.
  text << file.rdbuf();
  return text.str();
}

}  // namespace vemo::testing
