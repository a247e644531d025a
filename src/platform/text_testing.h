// Test seam for text.h: makes every conversion fail as if the library had
// refused it, so the failure report (and its guard against reporting a failure
// of its own report) can be exercised.
#pragma once

namespace vemo {

// While set, convertText fails with the library's failure code for every
// non-empty input. Affects all threads; tests only.
void setConversionFailureForTesting(bool fail);

}  // namespace vemo
