// The COM apartment guard's bookkeeping and messages, shared by both
// platforms; entering and leaving the apartment are platform calls.
#include "platform/com.h"

#include <fmt/format.h>

#include "platform/diagnostics.h"
#include "platform/error_names.h"
#include "platform/platform_internal.h"

namespace vemo {

namespace {
// Whether a guard on this thread has entered its apartment.
thread_local bool tl_entered = false;
}  // namespace

ComApartmentGuard::ComApartmentGuard() {
  if (tl_entered) {
    debugOutput("COM already initialized");
    return;
  }
  const int32_t hr = detail::enterComApartment();
  // S_FALSE (the thread was already in a single-threaded apartment) is a
  // success too and still takes a reference that must be released.
  if (hr >= 0) {
    tl_entered = true;
    owns_ = true;
  } else {
    debugOutput(fmt::format("CoInitializeEx failed: {}", hresultName(hr)));
  }
}

ComApartmentGuard::~ComApartmentGuard() {
  if (!owns_) return;
  detail::leaveComApartment();
  tl_entered = false;
}

}  // namespace vemo
