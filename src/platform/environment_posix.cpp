// POSIX arguments and environment: the bytes as the system hands them over.
#include "platform/environment.h"

#include <cstdlib>

namespace vemo {

std::vector<std::string> programArguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int index = 1; index < argc; ++index) {
    if (argv[index] != nullptr) args.emplace_back(argv[index]);
  }
  return args;
}

std::optional<std::string> environmentValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace vemo
