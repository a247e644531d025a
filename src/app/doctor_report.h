// The set-up check's report ("vemo-mcp --doctor"): what was found, turned
// into the lines a person reads and the verdict. Nothing here looks at the
// machine; doctor.cpp gathers the facts.
#pragma once

#include "manifest/freshness.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vemo {

// Who answers on the endpoint, as a quick open-and-close found it.
enum class EndpointListener { NotChecked, Nobody, ThisUser, OtherUser };

// Everything the report says, as UTF-8 texts.
struct DoctorFacts {
  std::string version;
  std::string executable;         // empty when it cannot be determined
  std::string executableProblem;  // why not
  // Where the manifest is looked for; known only with the executable.
  std::string dataFolder;
  bool dataFolderBesideExecutable = false;  // marked by "store-settings-here.txt"
  std::string manifestPath;
  ManifestState manifestState = ManifestState::Missing;
  std::string manifestProblem;  // why it is invalid, stale or of another build
  // Profile names and their tool counts, whenever the file is a manifest.
  std::vector<std::pair<std::string, std::size_t>> profiles;
  std::string editorName;  // "vemo.exe" or "vemo", for "none found"
  std::string editor;      // the editor the bridge would start; empty when none
  std::string editorStamp;
  std::string endpoint;  // empty when no name can be formed
  bool endpointFromEnvironment = false;
  std::string endpointPlace;  // POSIX: the socket the name maps to
  EndpointListener listener = EndpointListener::NotChecked;
  std::string listenerDetail;  // why nobody (or nobody usable) answers
};

// The set-up is ready when a bridge started now would serve the listings
// from a current manifest at once and could reach an editor of this user:
// one already listening, or one it can find and start. An editor that is not
// running is fine; an endpoint served by another user is not, since the
// bridge refuses it.
bool doctorReady(const DoctorFacts& facts);

// The report, one entry per line without the newline; the last line says
// whether the set-up is ready and, when not, what stands in the way.
std::vector<std::string> doctorReport(const DoctorFacts& facts);

}  // namespace vemo
