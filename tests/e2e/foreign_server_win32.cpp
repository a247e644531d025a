// Windows cannot be shown this under Wine: a pipe server under another
// user's token needs a second account and a logon, which Wine does not have.
// The owner check is driven through its test seam instead (owner_test.cpp).
#include "e2e/foreign_server.h"

namespace vemo::e2e {

bool foreignServerPossible(std::string& reason) {
  reason = "Wine runs every process under one user token, so no pipe server of another user can exist here";
  return false;
}

std::unique_ptr<ChildProcess> startForeignServer(const std::string&, std::string& error) {
  error = "not supported on Windows";
  return nullptr;
}

}  // namespace vemo::e2e
