// Windows user identity: the SID of the process token as text, and the
// Remote Desktop session of the process.
#include "platform/win32.h"
// After win32.h, which fixes the macros <windows.h> is read with.
#include <sddl.h>

#include <vector>

#include "platform/diagnostics.h"
#include "platform/user.h"

namespace vemo {

std::string currentUserSidString() {
  ScopedHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.receive())) {
    debugOutput(formatLastError("OpenProcessToken"));
    return {};
  }
  // Only the size matters here; the call itself fails for want of a buffer.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size, 0);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    debugOutput(formatLastError("GetTokenInformation"));
    return {};
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  LPSTR text = nullptr;
  if (!::ConvertSidToStringSidA(user->User.Sid, &text)) {
    debugOutput(formatLastError("ConvertSidToStringSidA"));
    return {};
  }
  std::string result(text);
  ::LocalFree(text);
  return result;
}

std::optional<uint32_t> currentSessionId() {
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
    debugOutput(formatLastError("ProcessIdToSessionId"));
    return std::nullopt;
  }
  return static_cast<uint32_t>(session);
}

}  // namespace vemo
