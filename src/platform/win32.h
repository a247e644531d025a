// The one place that includes <windows.h>. Its macros are fixed here first:
// without NOGDI, <wingdi.h> renames RapidJSON's GetObject to GetObjectW, and
// without NOMINMAX std::min/std::max stop compiling.
#pragma once

#ifndef _WIN32
#error "win32.h is for the Windows build only"
#endif

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOGDI
#define NOGDI
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/system_failure.h"

namespace vemo {

// Owns one kernel handle and closes it on every path. Both null and
// INVALID_HANDLE_VALUE mean "nothing owned", because Win32 uses either for
// failure depending on the call.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return valid(); }

  // For out-parameters of calls such as OpenProcessToken.
  HANDLE* receive() {
    reset();
    return &handle_;
  }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// "<what> failed (error N)" with GetLastError(). Read the code before
// anything else runs a Win32 call, i.e. call this right after the failure.
inline std::string formatLastError(std::string_view what) {
  return formatSystemFailure(what, static_cast<uint32_t>(::GetLastError()));
}

}  // namespace vemo
