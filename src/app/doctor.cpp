// Gathering the set-up check's facts with the very functions start-up and
// the host use, in their side-effect-free forms, so that the check and the
// bridge cannot disagree.

#include "app/doctor.h"

#include "app/doctor_report.h"
#include "app/endpoint.h"
#include "bridge/hello.h"
#include "version/version.h"
#include "host/channels.h"
#include "wire/line_framer.h"
#include "platform/launcher.h"
#include "manifest/freshness.h"
#include "platform/paths.h"
#include "platform/pipe_client.h"
#include "platform/process_start.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <vector>

namespace vemo {

namespace {

// The ping that tells an editor from any other listener: its id is the
// doctor's own, so an answer cannot be mistaken for anything else.
constexpr std::string_view kPingId = "vemo-doctor-ping";
constexpr std::string_view kPingLine = R"({"jsonrpc":"2.0","id":"vemo-doctor-ping","method":"ping"})";

bool isPingAnswer(const std::string& line) {
  JsonDocument answer;
  jsonParse(answer, line);
  if (answer.HasParseError() || !answer.IsObject()) return false;
  const JsonValue* id = jsonFindMember(&answer, "id");
  return id != nullptr && id->IsString() && jsonStringView(*id) == kPingId &&
         jsonFindMember(&answer, "result") != nullptr;
}

// Sends the hello and the ping as a bridge's first lines, through the
// host's own non-blocking primitives, and waits for the answer until the
// deadline. Whatever else the listener says first is passed over.
bool answersPing(PipeConnectionPtr connection, const std::string& hello) {
  const std::string out = hello + "\n" + std::string(kPingLine) + "\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(doctorPingSeconds);
  const std::unique_ptr<LoopIo> io = makeSystemLoopIo(std::move(connection));
  LineFramer framer(maxMessageBytes);
  std::vector<char> buffer(readChunkBytes);
  std::size_t written = 0;
  for (;;) {
    while (written < out.size()) {
      const IoResult sent = io->writeEditor(out.data() + written, out.size() - written);
      if (sent.status == IoStatus::Ended) return false;
      if (sent.status == IoStatus::WouldBlock) break;
      written += sent.bytes;
    }
    for (;;) {
      const IoResult got = io->readEditor(buffer.data(), buffer.size());
      if (got.status == IoStatus::Ended) return false;
      if (got.status == IoStatus::WouldBlock) break;
      for (const FramedLine& line : framer.feed(std::string_view(buffer.data(), got.bytes))) {
        if (!line.tooLong && isPingAnswer(line.text)) return true;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    IoInterest interest;
    interest.editorIn = true;
    interest.editorOut = written < out.size();
    io->wait(interest, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
  }
}

// The endpoint opened as a bridge opens it, owner check included; a
// listener of this user then gets the hello and a ping.
EndpointListener probeEndpoint(const std::string& endpoint, const std::string& hello, std::string& detail) {
  PipeOpenResult result = PipeOpenResult::NotListening;
  std::string error;
  PipeConnectionPtr connection = openEditorPipe(endpoint, result, error);
  detail = error;
  switch (result) {
    case PipeOpenResult::Connected:
      return answersPing(std::move(connection), hello) ? EndpointListener::Vemo : EndpointListener::NoAnswer;
    case PipeOpenResult::Busy:
    case PipeOpenResult::NotListening:
      return EndpointListener::Nobody;
    case PipeOpenResult::OtherUser:
      return EndpointListener::OtherUser;
    case PipeOpenResult::NotAPipe:
      return EndpointListener::NotAPipe;
    case PipeOpenResult::AccessDenied:
      return EndpointListener::AccessDenied;
    case PipeOpenResult::Unusable:
      break;
  }
  return EndpointListener::Unusable;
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
  if (editor.executable.empty()) return;
  facts.editorProblem = whyEditorCannotStart(editor.executable);
  // The launcher takes the file beside vemo-mcp whatever it is: a broken
  // one there keeps a good installed editor from ever being started.
  if (!facts.editorProblem.empty()) {
    const std::filesystem::path installed = findEditorInAppPaths();
    if (!installed.empty() && installed != editor.executable && whyEditorCannotStart(installed).empty()) {
      facts.editorHidden = pathToUtf8(installed);
    }
  }
}

void gatherEndpoint(DoctorFacts& facts, const std::string& hello) {
  const std::string endpoint = resolveEndpoint();
  if (endpoint.empty()) return;
  // Shown cleaned; probed as it is, as a bridge would use it.
  facts.endpoint = sanitizeUtf8(endpoint);
  const char* overridden = std::getenv("VEMO_MCP_ENDPOINT");
  facts.endpointFromEnvironment = overridden != nullptr && overridden[0] != '\0';
  switch (locateEndpoint(endpoint, facts)) {
    case EndpointPlace::Reachable:
      facts.listener = probeEndpoint(endpoint, hello, facts.listenerDetail);
      break;
    case EndpointPlace::NotMadeYet:
      facts.listener = EndpointListener::Nobody;
      break;
    case EndpointPlace::Unusable:
      facts.listener = EndpointListener::Unusable;
      break;
  }
}

}  // namespace

int runDoctor(const char* programName, const CommandLineOptions& options) {
  DoctorFacts facts;
  facts.version = bridgeVersion();
  facts.noStart = options.noStart;
  facts.editorName = editorExecutableName;
  try {
    initExecutablePath(programNameAsPath(programName));
    facts.executable = pathToUtf8(executablePath());
  } catch (const std::exception& e) {
    facts.executableProblem = sanitizeUtf8(e.what());
  }
  if (!facts.executable.empty()) gatherManifest(facts);
  gatherEnvironment(facts);
  // The hello of the bridge this command line would start: its own
  // arguments, without the one that made it a check.
  std::vector<std::string> bridgeArgs = options.args;
  std::erase(bridgeArgs, "--doctor");
  gatherEndpoint(facts, buildHello(bridgeArgs));
  for (const std::string& line : doctorReport(facts)) fmt::print("{}\n", line);
  std::fflush(stdout);
  return doctorReady(facts) ? 0 : 1;
}

}  // namespace vemo
