// The set-up check's report: facts in, lines out. The wording is for a
// person setting up an assistant's host, who reads it top to bottom and acts
// on the last line.

#include "app/doctor_report.h"

#include <fmt/format.h>

namespace vemo {

namespace {

// The manifest and editor facts are gathered only once the executable path is known. Without it,
// manifestState is still its default Missing and the editor is empty, and neither tells anything.
bool manifestKnown(const DoctorFacts& facts) { return !facts.executable.empty(); }

std::string manifestStateText(const DoctorFacts& facts) {
  switch (facts.manifestState) {
    case ManifestState::Current:
      return "current";
    case ManifestState::Missing:
      return "missing";
    case ManifestState::Invalid:
      return "invalid: " + facts.manifestProblem;
    case ManifestState::Stale:
      return "stale: " + facts.manifestProblem;
    case ManifestState::OtherBuild:
      return "other build: " + facts.manifestProblem;
  }
  return {};
}

std::string profilesText(const DoctorFacts& facts) {
  std::string text;
  // Gives, for example, "core 12, full 30". A profile with an empty name shows as "(unnamed)".
  for (const auto& [name, tools] : facts.profiles) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{} {}", name.empty() ? "(unnamed)" : name, tools);
  }
  return text;
}

std::string editorText(const DoctorFacts& facts) {
  if (facts.editor.empty())
    return fmt::format("none found (neither {} beside vemo-mcp nor installed)", facts.editorName);
  std::string text =
      fmt::format("{} (stamp {})", facts.editor, facts.editorStamp.empty() ? "unreadable" : facts.editorStamp);
  if (!facts.editorProblem.empty()) text += ", which the system will not start: " + facts.editorProblem;
  if (!facts.editorHidden.empty()) text += fmt::format("; it is used instead of the installed {}", facts.editorHidden);
  return text;
}

std::string listenerText(const DoctorFacts& facts) {
  // The four refusals share one form, with listenerDetail supplying the reason. NoAnswer and
  // OtherUser describe a listener that exists but cannot be used.
  switch (facts.listener) {
    case EndpointListener::NotChecked:
      return "not checked";
    case EndpointListener::Nobody:
    case EndpointListener::NotAPipe:
    case EndpointListener::AccessDenied:
    case EndpointListener::Unusable:
      return "no: " + facts.listenerDetail;
    case EndpointListener::Vemo:
      return "yes: VEMO, as this user (it answered a ping)";
    case EndpointListener::NoAnswer:
      return fmt::format(
          "yes, as this user, but no answer to a ping within {} s: VEMO is busy (a dialog, a long task), or another "
          "program listens",
          doctorPingSeconds);
    case EndpointListener::OtherUser:
      return "yes, but as another user, which vemo-mcp refuses";
  }
  return {};
}

bool editorFound(const DoctorFacts& facts) { return !facts.editor.empty(); }
// Found, and nothing seen that would keep the system from starting it.
bool editorStartable(const DoctorFacts& facts) { return editorFound(facts) && facts.editorProblem.empty(); }

// A bridge started now would start the editor for the first tool call.
bool wouldStartEditor(const DoctorFacts& facts) {
  // This is the Nobody case that obstacles lets through. It is used only to decide whether the
  // display warning is worth showing.
  return facts.listener == EndpointListener::Nobody && !facts.noStart && editorStartable(facts) &&
         facts.endpointProblem.empty();
}

// What keeps a bridge started now from listing the tools and reaching an
// editor, in the order a person would fix it.
std::vector<std::string> obstacles(const DoctorFacts& facts) {
  // Reasons are collected in the order a person would fix them, and the verdict joins them in that
  // order.
  std::vector<std::string> found;
  if (facts.executable.empty()) found.emplace_back("the executable path cannot be determined");
  if (facts.endpoint.empty()) found.emplace_back("the endpoint name cannot be formed");
  switch (facts.listener) {
    // NotChecked adds nothing here, because an empty endpoint name is already reported above. Vemo
    // is the one listener that needs nothing more.
    case EndpointListener::NotChecked:
    case EndpointListener::Vemo:
      break;
    case EndpointListener::Unusable:
      found.push_back("the endpoint cannot be used: " + facts.listenerDetail);
      break;
    case EndpointListener::NotAPipe:
      found.emplace_back("the endpoint is not a pipe");
      break;
    case EndpointListener::AccessDenied:
      found.emplace_back("the system denies vemo-mcp access to the endpoint");
      break;
    case EndpointListener::OtherUser:
      found.emplace_back("another user's process serves the endpoint");
      break;
    case EndpointListener::NoAnswer:
      found.emplace_back("the process on the endpoint does not answer (VEMO busy, or not VEMO)");
      break;
    case EndpointListener::Nobody:
      // Only the first matching reason is added. The editor checks depend on manifestKnown because
      // the editor facts exist only once the executable is known. When it is unknown, the
      // executable obstacle above already covers the case. An empty editor with a known executable
      // means none was found.
      if (facts.noStart) {
        found.emplace_back("VEMO is not running, and --no-start keeps vemo-mcp from starting it");
      } else if (!facts.endpointProblem.empty()) {
        found.push_back("no VEMO can listen on the endpoint: " + facts.endpointProblem);
      } else if (manifestKnown(facts) && !editorFound(facts)) {
        found.emplace_back("VEMO cannot be found and is not running");
      } else if (manifestKnown(facts) && !editorStartable(facts)) {
        found.push_back("VEMO is not running and cannot be started: " + facts.editorProblem);
      }
      break;
  }
  return found;
}

// How a ready bridge comes by its listings.
std::string manifestNote(const DoctorFacts& facts) {
  // Stale and OtherBuild share the "out of date" wording. Invalid gets its own wording.
  if (facts.manifestState == ManifestState::Current) return "the manifest is current";
  if (!facts.noStart && editorStartable(facts)) {
    return facts.manifestState == ManifestState::Missing ? "the manifest is written at first start"
           : facts.manifestState == ManifestState::Invalid
               ? "the manifest is invalid and is written anew at first start"
               : "the manifest is out of date and is written anew at first start";
  }
  // A ready verdict reaches this only when VEMO already answers. A ready bridge with nobody
  // listening always has a startable editor and no "--no-start".
  return "without a current manifest vemo-mcp passes the listings to VEMO";
}

std::string verdict(const DoctorFacts& facts) {
  const std::vector<std::string> found = obstacles(facts);
  // For example, a running VEMO with a stale manifest gives "ready: yes: the manifest is current;
  // VEMO is running" only when the state is Current. Otherwise the manifest note changes and the
  // rest stays.
  if (found.empty()) {
    return fmt::format("ready: yes: {}; {}", manifestNote(facts),
                       facts.listener == EndpointListener::Vemo
                           ? "VEMO is running"
                           : "VEMO is not running, and vemo-mcp starts it when a tool needs it");
  }
  std::string text = "ready: no: ";
  // Two obstacles read, for example, "ready: no: the executable path cannot be determined; the
  // endpoint name cannot be formed".
  for (std::size_t index = 0; index < found.size(); ++index) {
    if (index > 0) text += "; ";
    text += found[index];
  }
  return text;
}

}  // namespace

// This uses the same obstacles as verdict, so the exit code and the last report line always agree.
bool doctorReady(const DoctorFacts& facts) { return obstacles(facts).empty(); }

std::vector<std::string> doctorReport(const DoctorFacts& facts) {
  std::vector<std::string> lines;
  lines.push_back("vemo-mcp " + facts.version);
  // When the executable is unknown, everything gathered from it is left out and only the reason is
  // shown.
  if (facts.executable.empty()) {
    lines.push_back("executable: cannot be determined: " + facts.executableProblem);
  } else {
    lines.push_back("executable: " + facts.executable);
    lines.push_back(
        facts.dataFolderBesideExecutable
            ? fmt::format("data folder: {} (beside the executable, as store-settings-here.txt asks)", facts.dataFolder)
            : "data folder: " + facts.dataFolder);
    lines.push_back("manifest: " + facts.manifestPath);
    lines.push_back("manifest state: " + manifestStateText(facts));
    if (!facts.profiles.empty()) lines.push_back("tools per profile: " + profilesText(facts));
    lines.push_back("editor: " + editorText(facts));
  }
  // The optional stays unset where gatherEnvironment does not fill it. An unset or empty PATH is
  // stored as empty and shows as "(not set)".
  if (facts.editorSearchPath) {
    lines.push_back(fmt::format("PATH searched for {}: {}", facts.editorName,
                                facts.editorSearchPath->empty() ? "(not set)" : *facts.editorSearchPath));
  }
  if (!facts.runtimeFolder.empty()) {
    lines.push_back(fmt::format("runtime folder: {} ({})", facts.runtimeFolder, facts.runtimeFolderWhy));
  }
  if (facts.endpoint.empty()) {
    lines.emplace_back("endpoint: cannot be formed");
  } else {
    lines.push_back(facts.endpointFromEnvironment ? "endpoint: " + facts.endpoint + " (from VEMO_MCP_ENDPOINT)"
                                                  : "endpoint: " + facts.endpoint);
    if (!facts.endpointPlace.empty()) lines.push_back("socket: " + facts.endpointPlace);
    lines.push_back("listening: " + listenerText(facts));
  }
  // A missing display matters only to an editor this bridge would start, so the warning is shown
  // only then.
  if (!facts.displayProblem.empty() && wouldStartEditor(facts)) {
    lines.push_back("warning: " + facts.displayProblem);
  }
  // The verdict is always the last line, which is the line a person acts on.
  lines.push_back(verdict(facts));
  return lines;
}

}  // namespace vemo
