// POSIX: the endpoint is a socket in the runtime folder, which only looking
// must not create, and both that folder and the editor's PATH come from the
// environment a host may have cut down.

#include "app/doctor.h"

#include "platform/runtime_dir.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace vemo {

namespace {

std::string ruleText(const RuntimeDirChoice& choice) {
  std::string text;
  switch (choice.rule) {
    case RuntimeDirRule::XdgRuntimeDir:
      text = "from XDG_RUNTIME_DIR";
      break;
    case RuntimeDirRule::SessionFolder:
      text = "the session's runtime folder";
      break;
    case RuntimeDirRule::PrivateFolder:
      text = "the private fallback";
      break;
  }
  for (std::size_t index = 0; index < choice.passedOver.size(); ++index) {
    text += (index == 0 ? ": " : "; ") + choice.passedOver[index];
  }
  return text;
}

// Whether an editor could make its socket in `folder` (or, for a folder yet
// to be made, make that folder there): it must exist and let us write and
// enter it, as the editor runs as this user.
void checkFolderForSocket(const std::filesystem::path& folder, DoctorFacts& facts) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    const int code = errno;
    facts.endpointProblem = code == ENOENT ? fmt::format("the folder '{}' does not exist", folder.native())
                                           : fmt::format("the folder '{}' cannot be read (error {})", folder.native(),
                                                         static_cast<uint32_t>(code));
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    facts.endpointProblem = fmt::format("'{}' is not a folder", folder.native());
    return;
  }
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    facts.endpointProblem =
        fmt::format("the folder '{}' is not writable (error {})", folder.native(), static_cast<uint32_t>(errno));
  }
}

}  // namespace

EndpointPlace locateEndpoint(const std::string& endpoint, DoctorFacts& facts) {
  const SocketPlace place = locateEndpointSocket(endpoint, FolderCreation::LookOnly);
  facts.endpointPlace = place.path.native();
  facts.listenerDetail = place.error;
  switch (place.state) {
    case SocketPathState::Usable:
      if (place.path.is_relative()) {
        // Each process takes it from its own working folder, and a host's
        // is not a terminal's: what this check finds says nothing of what
        // a bridge the host starts would.
        facts.listenerDetail = fmt::format("'{}' is a relative path", place.path.native());
        return EndpointPlace::Unusable;
      }
      checkFolderForSocket(place.path.parent_path(), facts);
      return EndpointPlace::Reachable;
    case SocketPathState::FolderMissing:
      checkFolderForSocket(place.path.parent_path().parent_path(), facts);
      return EndpointPlace::NotMadeYet;
    case SocketPathState::FolderRefused:
    case SocketPathState::TooLong:
      break;
  }
  return EndpointPlace::Unusable;
}

void gatherEnvironment(DoctorFacts& facts) {
  const char* path = std::getenv("PATH");
  facts.editorSearchPath = path != nullptr ? path : "";
  const RuntimeDirChoice choice = chooseRuntimeDirectory(FolderCreation::LookOnly);
  facts.runtimeFolder = choice.dir.native();
  facts.runtimeFolderWhy = ruleText(choice);
  const auto isSet = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
  };
  if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
    facts.displayProblem =
        "neither DISPLAY nor WAYLAND_DISPLAY is set, so a VEMO that vemo-mcp starts has no display for its window";
  }
}

}  // namespace vemo
