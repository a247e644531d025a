/*
 * Works out the wait factor once per process: the environment variable when it is set and
 * non-empty, otherwise the build's macro, which defaults to 1.
 */
#include "support/time_scale.h"

#include <cstdlib>
#include <iostream>

#ifndef VEMO_TEST_TIME_SCALE
#define VEMO_TEST_TIME_SCALE 1
#endif

namespace vemo::testing {

namespace {

int readScale() {
  const char* text = std::getenv("VEMO_TEST_TIME_SCALE");
  // An empty value counts as unset.
  if (text == nullptr || *text == '\0') return VEMO_TEST_TIME_SCALE;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // strtol stops at the first non-digit, so "3x" leaves end on 'x' and is refused, as are 0 and
  // 101.
  if (*end != '\0' || value < 1 || value > 100) {
    // A typo must not quietly shorten every wait back to the build's.
    std::cerr << "VEMO_TEST_TIME_SCALE='" << text << "' is not a whole number from 1 to 100\n";
    std::exit(2);
  }
  return static_cast<int>(value);
}

}  // namespace

int timeScale() {
  // The static is read on first use only; later changes to the variable go unseen.
  static const int scale = readScale();
  return scale;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds base) { return base * timeScale(); }

}  // namespace vemo::testing
