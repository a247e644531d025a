// The set-up check's report ("vemo-mcp --doctor"): what was found, turned
// into the lines a person reads and the verdict. Nothing here looks at the
// machine; doctor.cpp gathers the facts.
#pragma once

#include "manifest/freshness.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vemo {

// Who answers on the endpoint, as the bridge's own open (owner check
// included) and then a ping after the hello found.
enum class EndpointListener {
  NotChecked,    // no endpoint name
  Nobody,        // nothing listens (or its folder is yet to be made)
  Vemo,          // this user's process, and it answered the ping in time
  NoAnswer,      // this user's process, but no answer to the ping in time: a busy VEMO, or another program
  OtherUser,     // served by a process the owner check refuses
  NotAPipe,      // the name can never be a pipe (POSIX: names a non-socket; Windows: outside \\.\pipe\)
  AccessDenied,  // the system refuses us the endpoint
  Unusable,      // the endpoint cannot be used at all (its folder refused, its path too long)
};

// Everything the report says, as UTF-8 texts.
struct DoctorFacts {
  std::string version;
  bool noStart = false;           // the command line holds "--no-start"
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
  std::string editorProblem;  // why the system would refuse to start it; empty when nothing is in the way
  std::string editorHidden;   // a startable installed editor that the one found first keeps from being used
  // What a host's reduced environment changes (POSIX; none on Windows):
  std::optional<std::string> editorSearchPath;  // the PATH the editor is looked for on
  std::string runtimeFolder;                    // the sockets' folder, and why that one
  std::string runtimeFolderWhy;
  // POSIX: why an editor a bridge starts could not open a window (neither
  // DISPLAY nor WAYLAND_DISPLAY set); empty when it could, or on Windows.
  std::string displayProblem;
  std::string endpoint;  // empty when no name can be formed
  bool endpointFromEnvironment = false;
  std::string endpointPlace;  // POSIX: the socket the name maps to
  EndpointListener listener = EndpointListener::NotChecked;
  std::string listenerDetail;  // why nobody (or nobody usable) answers
  // Why no editor could make its socket where the name points (POSIX: a
  // relative path, a folder missing or not writable); empty when it could.
  // It stands in the way only while nobody listens.
  std::string endpointProblem;
};

// How long a listener has to answer the ping sent after the hello.
inline constexpr int doctorPingSeconds = 2;

// The set-up is ready when a bridge started now with the same command line
// would list the tools and reach an editor of this user: one that answers
// on the endpoint, or, unless --no-start is given, one it can find and
// start on an endpoint that can be used. The manifest alone decides
// nothing: a bridge without a current one has the editor write it at start
// (unless --no-start is given) or passes the listings to the editor.
bool doctorReady(const DoctorFacts& facts);

// The report, one entry per line without the newline; the last line is
// "ready: yes: " or "ready: no: " and what stands in the way.
std::vector<std::string> doctorReport(const DoctorFacts& facts);

}  // namespace vemo
