// How long a test may wait for something a real process, pipe or socket does.
// Every such wait is a deadline, never a speed assertion: it only turns a
// broken program into a failed test instead of a hung suite. A sanitized
// build runs several times slower and Wine adds a server round trip to every
// pipe operation, so each deadline is a base figure times one factor: the
// build's (VEMO_TEST_TIME_SCALE in tests/support/CMakeLists.txt, larger for
// the sanitized and the Windows builds), unless the environment variable of
// the same name gives another when the tests run (a loaded or slow machine).
#pragma once

#include <chrono>

namespace vemo::testing {

// The factor, at least 1.
int timeScale();

// `base` times the factor.
std::chrono::milliseconds scaled(std::chrono::milliseconds base);

}  // namespace vemo::testing
