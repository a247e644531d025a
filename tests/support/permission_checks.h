// Root passes every permission check of the file system, so a test of a
// folder or socket the user may not use, run as root (as containers do),
// would see none of it. While one of these lives, this thread gives up the
// two capabilities that let it pass, and a program it starts gets no
// capabilities from being root: both meet the checks any other user meets.
// Nothing changes for other users, nor on Windows.
#pragma once

#include <memory>
#include <string>

namespace vemo::testing {

class PermissionChecksEnforced {
 public:
  PermissionChecksEnforced();
  ~PermissionChecksEnforced();
  PermissionChecksEnforced(const PermissionChecksEnforced&) = delete;
  PermissionChecksEnforced& operator=(const PermissionChecksEnforced&) = delete;

  // Empty when in force; otherwise why not.
  const std::string& problem() const { return problem_; }

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
  std::string problem_;
};

}  // namespace vemo::testing
