// POSIX side of the test's environment: no install registry (PATH is the
// stand-in for App Paths).
#include "e2e/environment.h"

#include <unistd.h>

#include <cstdlib>

namespace vemo::e2e {

const char kPathListSeparator = ':';

std::string privateRuntimeFolderName() { return "vemo-mcp-" + std::to_string(::geteuid()); }

std::optional<std::string> readInstallEntry(InstallRoot) { return std::nullopt; }

bool setInstallEntry(InstallRoot, const std::string&, std::string& error, bool*) {
  error = "POSIX has no App Paths registry; the editor is looked up on PATH instead";
  return false;
}

void removeInstallEntry(InstallRoot) {}

}  // namespace vemo::e2e
