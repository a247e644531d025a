// Windows side of the freshness check: file stamps with the exact file time,
// and the manifest lock as the session-wide named mutex.

#include "manifest/freshness.h"

#include "platform/diagnostics.h"
#include "platform/win32.h"

#include <fmt/format.h>

namespace vemo {

const char* const editorLibraryName = "libvemodll.dll";

namespace {

std::chrono::milliseconds& lockWait() {
  static std::chrono::milliseconds wait{60000};
  return wait;
}

HANDLE asHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

std::string fileStamp(const std::filesystem::path& path) {
  // The standard library of this tool chain keeps only whole seconds of the
  // last-write time; the editor writes the full 100-ns file time, so it is
  // read here as the system keeps it (links followed, as opening does).
  ScopedHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return {};
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const int64_t time = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                            info.ftLastWriteTime.dwLowDateTime);
  return fmt::format("{}:{}", size, time);
}

void ManifestLock::setWaitForTesting(std::chrono::milliseconds wait) { lockWait() = wait; }

ManifestLock::ManifestLock() {
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, L"Local\\vemo-mcp-manifest");
  if (mutex == nullptr) {
    reportError(fmt::format("cannot create the manifest lock (error {})", static_cast<uint32_t>(::GetLastError())));
    return;
  }
  handle_ = reinterpret_cast<intptr_t>(mutex);
  const DWORD result = ::WaitForSingleObject(mutex, static_cast<DWORD>(lockWait().count()));
  // An abandoned mutex is ours now: its holder died, the file is what it is.
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
    owned_ = true;
    return;
  }
  reportError("cannot lock the manifest; continuing without the lock");
}

ManifestLock::~ManifestLock() {
  if (handle_ == -1) return;
  if (owned_) ::ReleaseMutex(asHandle(handle_));
  ::CloseHandle(asHandle(handle_));
}

}  // namespace vemo
