/*
 * POSIX setEnv overwrites with setenv, or calls unsetenv for nullptr, so an empty string stays
 * set.
 */
#include <cstdlib>

#include "support/scoped_env.h"

namespace vemo::testing {

void setEnv(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace vemo::testing
