// Windows COM apartment: CoInitializeEx / CoUninitialize.
#include "platform/win32.h"
// After win32.h, which fixes the macros <windows.h> is read with.
#include <objbase.h>

#include "platform/platform_internal.h"

namespace vemo::detail {

int32_t enterComApartment() {
  return static_cast<int32_t>(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
}

void leaveComApartment() { ::CoUninitialize(); }

}  // namespace vemo::detail
