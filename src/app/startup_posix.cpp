// POSIX: file names are the argument's bytes.

#include "app/startup.h"

namespace vemo {

std::filesystem::path programNameAsPath(const char* argument) {
  return argument == nullptr ? std::filesystem::path() : std::filesystem::path(argument);
}

}  // namespace vemo
