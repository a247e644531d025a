// Windows side: the PATH separator and the editor's install entry under App
// Paths.
#include "e2e/environment.h"

#include "e2e/wide_text_win32.h"
#include "platform/win32.h"

#include <cstdlib>

namespace vemo::e2e {

std::string privateRuntimeFolderName() { return {}; }

// _putenv_s keeps the C runtime's copy (getenv) and the process block that
// children inherit in step.

const char kPathListSeparator = ';';

namespace {
const wchar_t* const kAppPathsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vemo.exe";
HKEY rootKey(InstallRoot root) { return root == InstallRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }
}  // namespace

std::optional<std::string> readInstallEntry(InstallRoot root) {
  std::wstring value(1040, L'\0');
  DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(rootKey(root), kAppPathsKey, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  return narrow(value);
}

bool setInstallEntry(InstallRoot root, const std::string& value, std::string& error, bool* accessDenied) {
  std::wstring wide = widen(value);
  LSTATUS status = RegSetKeyValueW(rootKey(root), kAppPathsKey, nullptr, REG_SZ, wide.c_str(),
                                   static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  if (accessDenied) *accessDenied = status == ERROR_ACCESS_DENIED;
  if (status != ERROR_SUCCESS) {
    error = "RegSetKeyValueW failed (error " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

void removeInstallEntry(InstallRoot root) { RegDeleteKeyW(rootKey(root), kAppPathsKey); }

}  // namespace vemo::e2e
