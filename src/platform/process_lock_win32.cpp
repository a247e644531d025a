// Windows process lock: a named mutex in the session's namespace.

#include "platform/process_lock.h"

#include "platform/win32.h"

namespace vemo {

struct ProcessLock::Native {
  ~Native() {
    if (owned) ::ReleaseMutex(mutex.get());
  }

  ScopedHandle mutex;
  bool owned = false;
};

ProcessLock::ProcessLock(std::string_view name, std::chrono::milliseconds wait) {
  std::wstring fullName = L"Local\\";
  fullName.append(name.begin(), name.end());  // lock names are ASCII
  ScopedHandle mutex(::CreateMutexW(nullptr, FALSE, fullName.c_str()));
  if (!mutex) {
    systemError_ = static_cast<uint32_t>(::GetLastError());
    return;
  }
  native_ = std::make_unique<Native>();
  native_->mutex = std::move(mutex);
  state_ = LockState::NotOwned;
  const DWORD result = ::WaitForSingleObject(native_->mutex.get(), static_cast<DWORD>(wait.count()));
  // An abandoned mutex is ours now: its holder died, and what it guarded is
  // what it is.
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
    native_->owned = true;
    state_ = LockState::Owned;
  }
}

ProcessLock::~ProcessLock() = default;

}  // namespace vemo
