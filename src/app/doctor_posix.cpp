// POSIX: the endpoint is a socket in the runtime folder, which only looking
// must not create, and both that folder and the editor's PATH come from the
// environment a host may have cut down.

#include "app/doctor.h"

#include "platform/runtime_dir.h"

#include <cstdlib>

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

}  // namespace

EndpointPlace locateEndpoint(const std::string& endpoint, DoctorFacts& facts) {
  const SocketPlace place = locateEndpointSocket(endpoint, FolderCreation::LookOnly);
  facts.endpointPlace = place.path.native();
  facts.listenerDetail = place.error;
  switch (place.state) {
    case SocketPathState::Usable:
      return EndpointPlace::Reachable;
    case SocketPathState::FolderMissing:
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
}

}  // namespace vemo
