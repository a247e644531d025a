// Gathering the set-up check's facts with the very functions start-up and
// the host use, in their side-effect-free forms, so that the check and the
// bridge cannot disagree.

#include "app/doctor.h"

#include "app/doctor_report.h"
#include "app/endpoint.h"
#include "version/version.h"
#include "host/channels.h"
#include "platform/launcher.h"
#include "manifest/freshness.h"
#include "platform/paths.h"
#include "platform/process_start.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace vemo {

namespace {

// Long enough for an editor between two pipe instances, short enough that
// the check answers at once.
constexpr std::chrono::milliseconds kProbeBusyWait{100};

// The one place the check uses the host's connection code: the endpoint is
// opened as a bridge opens it, owner check included, and closed again at
// once without a byte sent.
EndpointListener probeEndpoint(const std::string& endpoint, std::string& detail) {
  std::string error;
  if (PipeConnectionPtr connection = openEditorPipe(endpoint, error, kProbeBusyWait)) return EndpointListener::ThisUser;
  detail = error;
  return error.ends_with(" belongs to another user") ? EndpointListener::OtherUser : EndpointListener::Nobody;
}

void gatherManifest(DoctorFacts& facts) {
  const std::filesystem::path path = manifestPath(FolderCreation::LookOnly);
  facts.manifestPath = pathToUtf8(path);
  facts.dataFolder = pathToUtf8(path.parent_path());
  facts.dataFolderBesideExecutable = usesLocalDataFolder(executableDir() / "data");
  const ManifestCheck check = checkManifest(path);
  facts.manifestState = check.state;
  if (check.state == ManifestState::Invalid) {
    facts.manifestProblem = check.invalidReason.empty() ? check.diagnostic : check.invalidReason;
  } else if (check.state == ManifestState::Stale) {
    facts.manifestProblem = check.diagnostic;
  } else if (check.state == ManifestState::OtherBuild) {
    const std::string& stamp = check.manifest->executable_stamp;
    facts.manifestProblem =
        fmt::format("{} (its stamp: {})", check.diagnostic, stamp.empty() ? "none" : sanitizeUtf8(stamp));
  }
  if (check.manifest) {
    for (const MCPManifestProfile& profile : check.manifest->profiles) {
      facts.profiles.emplace_back(sanitizeUtf8(profile.name), profile.tools.size());
    }
  }
  const EditorBuild editor = installedEditorBuild();
  facts.editor = pathToUtf8(editor.executable);
  facts.editorStamp = editor.stamp;
}

void gatherEndpoint(DoctorFacts& facts) {
  const std::string endpoint = resolveEndpoint();
  if (endpoint.empty()) return;
  // Shown cleaned; probed as it is, as a bridge would use it.
  facts.endpoint = sanitizeUtf8(endpoint);
  const char* overridden = std::getenv("VEMO_MCP_ENDPOINT");
  facts.endpointFromEnvironment = overridden != nullptr && overridden[0] != '\0';
  facts.listener = locateEndpoint(endpoint, facts.endpointPlace, facts.listenerDetail)
                       ? probeEndpoint(endpoint, facts.listenerDetail)
                       : EndpointListener::Nobody;
}

}  // namespace

int runDoctor(const char* programName) {
  DoctorFacts facts;
  facts.version = bridgeVersion();
  facts.editorName = editorExecutableName;
  try {
    initExecutablePath(programNameAsPath(programName));
    facts.executable = pathToUtf8(executablePath());
  } catch (const std::exception& e) {
    facts.executableProblem = sanitizeUtf8(e.what());
  }
  if (!facts.executable.empty()) gatherManifest(facts);
  gatherEndpoint(facts);
  for (const std::string& line : doctorReport(facts)) fmt::print("{}\n", line);
  std::fflush(stdout);
  return doctorReady(facts) ? 0 : 1;
}

}  // namespace vemo
