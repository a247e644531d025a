// Windows user identity: the SID of a process's token (as text for our own,
// as bytes for the pipe's owner check), and the Remote Desktop session of the
// process.
#include "platform/win32.h"
// After win32.h, which fixes the macros <windows.h> is read with.
#include <sddl.h>

#include <vector>

#include "platform/diagnostics.h"
#include "platform/platform_internal.h"
#include "platform/user.h"

namespace vemo {

std::vector<unsigned char> detail::processUserSid(void* process, std::string& error) {
  std::vector<unsigned char> result;
  ScopedHandle token;
  if (!::OpenProcessToken(process, TOKEN_QUERY, token.receive())) {
    error = formatLastError("OpenProcessToken");
    return result;
  }
  // Only the size matters here; the call itself fails for want of a buffer.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size, 0);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, info.data(), size, &size)) {
    error = formatLastError("GetTokenInformation");
    return result;
  }
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid;
  result.resize(::GetLengthSid(sid));
  if (!::CopySid(static_cast<DWORD>(result.size()), result.data(), sid)) {
    error = formatLastError("CopySid");
    result.clear();
  }
  return result;
}

std::string currentUserSidString() {
  std::string error;
  std::vector<unsigned char> sid = detail::processUserSid(::GetCurrentProcess(), error);
  if (sid.empty()) {
    debugOutput(error);
    return {};
  }
  LPSTR text = nullptr;
  if (!::ConvertSidToStringSidA(sid.data(), &text)) {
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
