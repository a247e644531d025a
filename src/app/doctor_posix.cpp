// POSIX: the endpoint is a socket in the runtime folder, which only looking
// must not create.

#include "app/doctor.h"

#include "platform/runtime_dir.h"

namespace vemo {

bool locateEndpoint(const std::string& endpoint, std::string& place, std::string& whyNone) {
  const std::optional<std::filesystem::path> path = endpointSocketPath(endpoint, whyNone, FolderCreation::LookOnly);
  if (!path) return false;
  place = path->native();
  return true;
}

}  // namespace vemo
