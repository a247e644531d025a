// "vemo-mcp --doctor" with the real binaries in each state a person setting
// up a host may meet: ready with the editor running or not, no manifest, a
// stale, foreign-built or broken one, no editor anywhere, and an endpoint
// served by another user. Each time the check must also have changed nothing:
// no editor started, no manifest written, no byte sent to a listener.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/doctor.h"
#include "e2e/endpoint_client.h"
#include "e2e/environment.h"
#include "e2e/foreign_server.h"
#include "e2e/messages.h"
#include "e2e/sandbox.h"
#include "host/host_testing.h"
#include "support/scoped_env.h"
#include "support/stream_capture.h"
#include "json/json.h"
#include "manifest/freshness.h"
#include "platform/text.h"
#include "vemo_version.h"

namespace vemo::e2e {
namespace {

namespace fs = std::filesystem;

struct DoctorRun {
  std::optional<int> status;
  std::vector<std::string> lines;
  std::string err;
};

DoctorRun runDoctor(Sandbox& sb, const std::vector<std::pair<std::string, std::string>>& env = {}) {
  DoctorRun run;
  auto bridge = sb.startBridge({"--doctor"}, env);
  if (!bridge) return run;
  run.status = bridge->waitForExit();
  bridge->stdoutQueue().waitFinished(kWait);
  run.lines = splitLines(bridge->stdoutQueue().everything());
  run.err = bridge->stderrText();
  return run;
}

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// "core 9, full 14", read from the manifest file itself.
std::string profilesOf(const fs::path& manifest) {
  JsonDocument doc;
  jsonParse(doc, readBytes(manifest));
  std::string text;
  for (const auto& profile : doc["profiles"].GetArray()) {
    if (!text.empty()) text += ", ";
    text += std::string(jsonMemberString(&profile, "name")) + " " +
            std::to_string(jsonFindMember(&profile, "tools")->GetArray().Size());
  }
  return text;
}

// The report's lines that only say what the sandbox is, in their order.
std::vector<std::string> sandboxLines(const Sandbox& sb) {
  return {"vemo-mcp " VEMO_VERSION_TEXT, "executable: " + sb.bridgePath().string(),
          "data folder: " + sb.manifestPath().parent_path().string() +
              " (beside the executable, as store-settings-here.txt asks)",
          "manifest: " + sb.manifestPath().string()};
}

std::string editorLine(const Sandbox& sb) {
  return "editor: " + sb.editorPath().string() + " (stamp " + executableStamp(sb.editorPath()) + ")";
}

// The endpoint's lines up to "listening: ".
std::vector<std::string> endpointLines(const Sandbox& sb) {
  std::vector<std::string> lines{"endpoint: " + sb.endpoint() + " (from VEMO_MCP_ENDPOINT)"};
  if (auto socket = endpointSocketFile(sb.endpoint())) lines.push_back("socket: " + socket->string());
  return lines;
}

// The whole report: the sandbox's lines, then `manifestAndEditor`, the
// endpoint's lines, and the listening line and verdict.
std::vector<std::string> expectedReport(const Sandbox& sb, const std::vector<std::string>& manifestAndEditor,
                                        const std::string& listening, const std::string& verdict) {
  std::vector<std::string> lines = sandboxLines(sb);
  lines.insert(lines.end(), manifestAndEditor.begin(), manifestAndEditor.end());
  for (const auto& line : endpointLines(sb)) lines.push_back(line);
  lines.push_back(listening);
  lines.push_back(verdict);
  return lines;
}

// A current manifest's lines, with the editor line that follows them.
std::vector<std::string> currentManifest(const Sandbox& sb, const std::string& editor) {
  return {"manifest state: current", "tools per profile: " + profilesOf(sb.manifestPath()), editor};
}

std::string notListening(const Sandbox& sb) {
  return "listening: no: VEMO is not listening on " + sb.endpoint() + " (error 2)";
}

// No editor process came from the sandbox, and none wrote its log.
void expectNoEditorStarted(const Sandbox& sb) {
  EXPECT_TRUE(sb.runningEditors().empty());
  EXPECT_FALSE(sb.editorLogExists()) << "an editor ran";
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string shown(const DoctorRun& run) {
  std::string text;
  for (const auto& line : run.lines) text += line + "\n";
  return text + "stderr: " + run.err;
}

TEST(Doctor, ReadyWithTheEditorRunningIsSaidWithoutAByteSent) {
  Sandbox sb;
  sb.writeManifest();
  const std::string manifest = readBytes(sb.manifestPath());
  auto editor = sb.startEditor();
  ASSERT_TRUE(editor && sb.waitForEditorListening());

  const DoctorRun run = runDoctor(sb);
  EXPECT_EQ(run.lines, expectedReport(sb, currentManifest(sb, editorLine(sb)), "listening: yes, as this user",
                                      "ready: yes: the manifest is current and VEMO is running"))
      << shown(run);
  EXPECT_EQ(run.status, std::optional<int>(0));
  EXPECT_EQ(run.err, "");

  // The probe opened the endpoint and closed it without a word: the first
  // line the editor ever received is the ping of a client that came after.
  // (An editor may not even see a client that left that quickly: Windows
  // then fails its wait for the connection, and it only starts over.)
  // The editor may be between two pipe instances just then: try again.
  std::string error;
  std::unique_ptr<EndpointClient> client;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!(client = EndpointClient::connect(sb.endpoint(), error)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_TRUE(client) << error;
  ASSERT_TRUE(client->writeLine(pingRequest("9")));
  ASSERT_TRUE(client->readLine());
  EXPECT_EQ(sb.editorReceived(), std::vector<std::string>{pingRequest("9")});
  EXPECT_EQ(readBytes(sb.manifestPath()), manifest);
}

TEST(Doctor, ReadyWithTheEditorNotRunningStartsNone) {
  Sandbox sb;
  sb.writeManifest();
  const DoctorRun run = runDoctor(sb);
  EXPECT_EQ(run.lines, expectedReport(sb, currentManifest(sb, editorLine(sb)), notListening(sb),
                                      "ready: yes: the manifest is current; VEMO is not running, and vemo-mcp starts "
                                      "it when a tool needs it (unless --no-start is given)"))
      << shown(run);
  EXPECT_EQ(run.status, std::optional<int>(0));
  expectNoEditorStarted(sb);
}

TEST(Doctor, NoManifestIsNotReadyAndNoneIsWritten) {
  Sandbox sb;
  const DoctorRun run = runDoctor(sb);
  EXPECT_EQ(run.lines,
            expectedReport(sb, {"manifest state: missing", editorLine(sb)}, notListening(sb),
                           "ready: no: the manifest is missing, which VEMO writes anew when vemo-mcp starts without "
                           "--no-start"))
      << shown(run);
  EXPECT_EQ(run.status, std::optional<int>(1));
  EXPECT_FALSE(fs::exists(sb.manifestPath()));
  expectNoEditorStarted(sb);
}

TEST(Doctor, PerUserDataFolderIsNamedButNotCreated) {
  if (kOnWindows) GTEST_SKIP() << "the per-user folder is the system's own known folder there, which always exists";
  Sandbox sb;
  fs::remove(sb.dir() / "data" / "store-settings-here.txt");
  const fs::path dataHome = sb.dir() / "data home";
  const DoctorRun run = runDoctor(sb, {{"XDG_DATA_HOME", dataHome.string()}});
  EXPECT_TRUE(contains(run.lines, "data folder: " + (dataHome / "vemo").string())) << shown(run);
  EXPECT_TRUE(contains(run.lines, "manifest: " + (dataHome / "vemo" / "mcp_manifest.json").string())) << shown(run);
  EXPECT_TRUE(contains(run.lines, "manifest state: missing")) << shown(run);
  EXPECT_EQ(run.status, std::optional<int>(1));
  EXPECT_FALSE(fs::exists(dataHome));
}

TEST(Doctor, StaleForeignBuiltOrBrokenManifestsAreNamedAndLeftAlone) {
  const struct {
    const char* name;
    std::function<void(Sandbox&)> spoil;
    std::string stateLine;  // a placeholder {} stands for the manifest's own stamp
    bool listsTools;
    std::string obstacle;
  } cases[] = {
      {"stale",
       [](Sandbox& sb) {
         sb.setEnv("VEMO_EDITOR_STALE_MANIFEST", "1");
         auto writer = sb.startEditor({"--write-mcp-manifest", sb.manifestPath().string()});
         ASSERT_TRUE(writer);
         ASSERT_EQ(writer->waitForExit(), std::optional<int>(0));
       },
       "manifest state: stale: manifest version mismatch: expected '" VEMO_VERSION_TEXT "', got '0.0'", true,
       "out of date"},
      {"other build",
       [](Sandbox& sb) {
         sb.writeManifest();
         // A rebuilt editor: one more byte changes its size (and its time).
         std::ofstream(sb.editorPath(), std::ios::binary | std::ios::app).put('\0');
       },
       "manifest state: other build: the manifest was written by another VEMO executable (its stamp: {})", true,
       "out of date"},
      {"broken", [](Sandbox& sb) { std::ofstream(sb.manifestPath(), std::ios::binary) << "{\"format\":1,"; },
       "manifest state: invalid: not JSON: Missing a name for object member. (at byte 12)", false, "invalid"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    c.spoil(sb);
    const std::string manifest = readBytes(sb.manifestPath());
    const DoctorRun run = runDoctor(sb);
    std::string stateLine = c.stateLine;
    if (auto at = stateLine.find("{}"); at != std::string::npos) {
      JsonDocument doc;
      jsonParse(doc, manifest);
      stateLine.replace(at, 2, std::string(jsonMemberString(&doc, "executable_stamp")));
    }
    EXPECT_TRUE(contains(run.lines, stateLine)) << c.name << "\n" << shown(run);
    EXPECT_EQ(contains(run.lines, "tools per profile: core 9, full 14"), c.listsTools) << c.name << "\n" << shown(run);
    // A bridge that never ran printed nothing: that fails here, not in back().
    ASSERT_FALSE(run.lines.empty()) << c.name << "\n" << shown(run);
    EXPECT_EQ(run.lines.back(), "ready: no: the manifest is " + c.obstacle +
                                    ", which VEMO writes anew when vemo-mcp starts without --no-start")
        << c.name;
    EXPECT_EQ(run.status, std::optional<int>(1)) << c.name;
    EXPECT_EQ(readBytes(sb.manifestPath()), manifest) << c.name;
    EXPECT_TRUE(sb.runningEditors().empty()) << c.name;
  }
}

TEST(Doctor, NoEditorInstalledIsNotReady) {
  if (readInstallEntry(InstallRoot::CurrentUser) || readInstallEntry(InstallRoot::LocalMachine))
    GTEST_SKIP() << "an editor is registered under App Paths on this machine";
  Sandbox sb;
  sb.writeManifest();
  fs::remove(sb.editorPath());
  // A PATH without any editor on it (the POSIX stand-in for App Paths).
  fs::create_directories(sb.dir() / "empty");
  const DoctorRun run = runDoctor(sb, {{"PATH", (sb.dir() / "empty").string()}});
  // With no editor to compare with, the stamp check is skipped.
  const std::string noEditor =
      std::string("editor: none found (neither vemo") + kExeSuffix + " beside vemo-mcp nor installed)";
  EXPECT_EQ(run.lines, expectedReport(sb, currentManifest(sb, noEditor), notListening(sb),
                                      "ready: no: VEMO cannot be found and is not running"))
      << shown(run);
  EXPECT_EQ(run.status, std::optional<int>(1));
}

// Its own suite name: a suite's tests all share one fixture.
class DoctorForeignEndpoint : public ForeignEndpointTest {};

TEST_F(DoctorForeignEndpoint, IsNotReadyAndGetsNoByte) {
  const std::string& socketPath = foreign_->socketPath();

  Sandbox sb;
  sb.writeManifest();
  const DoctorRun run = runDoctor(sb, {{"VEMO_MCP_ENDPOINT", socketPath}});
  const std::vector<std::string> tail(run.lines.end() - std::min<size_t>(run.lines.size(), 4), run.lines.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"endpoint: " + socketPath + " (from VEMO_MCP_ENDPOINT)", "socket: " + socketPath,
                                      "listening: yes, but as another user, which vemo-mcp refuses",
                                      "ready: no: another user's process serves the endpoint"}))
      << shown(run);
  EXPECT_EQ(run.status, std::optional<int>(1));
  EXPECT_EQ(foreign_->server().readLine(), std::optional<std::string>("received 0"));
  EXPECT_EQ(foreign_->server().waitForExit(), std::optional<int>(0));
}

// Wine runs every process under one token, so there the refusal can only be
// shown by answering the owner check for the system: the check runs in this
// process against a real editor, as a bridge's would.
TEST(Doctor, OwnerRefusalIsReportedAsAnotherUsersEndpoint) {
  Sandbox sb;
  auto editor = sb.startEditor();
  ASSERT_TRUE(editor && sb.waitForEditorListening());
  int status = -1;
  std::string out;
  {
    testing::ScopedEnv endpoint("VEMO_MCP_ENDPOINT", sb.endpoint().c_str());
    setPipeOwnerCheckForTesting([] { return false; });
    {
      testing::StdoutCapture capture;
      status = vemo::runDoctor(Sandbox::builtBridge().string().c_str());
      out = capture.text();
    }
    setPipeOwnerCheckForTesting({});
  }
  const std::vector<std::string> lines = splitLines(out);
  EXPECT_TRUE(contains(lines, "listening: yes, but as another user, which vemo-mcp refuses")) << out;
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("another user's process serves the endpoint"), std::string::npos) << out;
  EXPECT_EQ(status, 1);
  EXPECT_EQ(sb.editorReceived(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vemo::e2e
