// The platform's PATH list separator, and the editor's install entry that the
// bridge consults when no editor sits beside it. (Variables of the test's own
// environment, which the processes it starts inherit, are set through
// support/scoped_env.h.)
#pragma once

#include <optional>
#include <string>

namespace vemo::e2e {

// The separator of the PATH variable.
extern const char kPathListSeparator;

// POSIX: the private runtime folder's name, "vemo-mcp-<effective uid>", as
// the rule names it under /tmp (or the test root's tmp). Windows has no
// such folder: empty.
std::string privateRuntimeFolderName();

// The editor's install entry (Windows App Paths "vemo.exe", default value),
// under the current user or the machine. POSIX has no such entry (PATH stands
// in for it): setting fails with the reason.
enum class InstallRoot { CurrentUser, LocalMachine };
// Sets `accessDenied` when the entry may not be written (the machine's entry
// needs administrator rights on Windows itself).
bool setInstallEntry(InstallRoot root, const std::string& value, std::string& error, bool* accessDenied = nullptr);
// The entry's value, or empty when there is none.
std::optional<std::string> readInstallEntry(InstallRoot root);
void removeInstallEntry(InstallRoot root);

}  // namespace vemo::e2e
