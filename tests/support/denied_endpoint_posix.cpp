// POSIX: a listening socket in a folder of mode 0, met with the permission
// checks in force (see permission_checks.h) for as long as it lives.
#include "support/denied_endpoint.h"

#include "support/permission_checks.h"
#include "support/scratch_dir.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vemo::testing {

const int kAccessDeniedError = EACCES;

struct DeniedEndpoint::State {
  ScratchDir dir;
  std::filesystem::path folder;
  int listener = -1;
  std::unique_ptr<PermissionChecksEnforced> checks;
};

DeniedEndpoint::DeniedEndpoint() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.folder = s.dir / "not yours";
  std::filesystem::create_directory(s.folder);
  const std::string path = (s.folder / "vemo.sock").string();
  s.listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s.listener, 4) != 0 ||
      ::chmod(s.folder.c_str(), 0) != 0) {
    problem_ = std::string("cannot serve the socket: ") + std::strerror(errno);
    return;
  }
  s.checks = std::make_unique<PermissionChecksEnforced>();
  if (!s.checks->problem().empty()) {
    problem_ = s.checks->problem();
    return;
  }
  endpoint_ = path;
}

DeniedEndpoint::~DeniedEndpoint() {
  State& s = *state_;
  s.checks.reset();
  if (s.listener >= 0) ::close(s.listener);
  ::chmod(s.folder.c_str(), 0700);  // so that the scratch folder can go
}

}  // namespace vemo::testing
