// "vemo-mcp --doctor" with the real binaries in each state a person setting
// up a host may meet, each with its verdict: ready with the editor running,
// installed but not running, or freshly installed; not ready with an
// unusable runtime folder, a socket path too long, --no-start and no editor,
// something else listening, another user's endpoint, no editor installed, an
// endpoint that is not a pipe. Each time the check must also have changed
// nothing: no editor started, no manifest written, no folder created.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app/command_line.h"
#include "app/doctor.h"
#include "e2e/endpoint_client.h"
#include "e2e/environment.h"
#include "e2e/foreign_server.h"
#include "e2e/messages.h"
#include "e2e/sandbox.h"
#include "support/denied_endpoint.h"
#include "support/permission_checks.h"
#include "support/scoped_env.h"
#include "support/stream_capture.h"
#include "json/json.h"
#include "manifest/freshness.h"
#include "platform/pipe_client_testing.h"
#include "platform/runtime_dir_testing.h"
#include "platform/text.h"
#include "vemo_version.h"

namespace vemo::e2e {
namespace {

namespace fs = std::filesystem;

// The result of one doctor run. status stays empty when the bridge could not be started, lines
// holds its stdout split into lines, and err holds its whole stderr.
struct DoctorRun {
  std::optional<int> status;
  std::vector<std::string> lines;
  std::string err;
};

// Starts the sandbox's bridge with "--doctor" first and then the given args, passing env on top of
// the sandbox's own environment, and collects the whole report. Callers compare status against 0
// or 1, so a bridge that never started fails those checks through its empty status.
DoctorRun runDoctor(Sandbox& sb, const std::vector<std::pair<std::string, std::string>>& env = {},
                    const std::vector<std::string>& args = {}) {
  DoctorRun run;
  std::vector<std::string> all{"--doctor"};
  all.insert(all.end(), args.begin(), args.end());
  auto bridge = sb.startBridge(all, env);
  // With no bridge there is nothing to wait on, so the empty DoctorRun goes back with no status
  // and no lines.
  if (!bridge) return run;
  run.status = bridge->waitForExit();
  // The exit is awaited first and the stdout queue afterwards, bounded by kWait, so that
  // everything() is read only once the stream has finished.
  bridge->stdoutQueue().waitFinished(kWait);
  run.lines = splitLines(bridge->stdoutQueue().everything());
  run.err = bridge->stderrText();
  return run;
}

// Reads the file whole and in binary. A missing file gives an empty string, so a before/after
// comparison also holds when no manifest exists and none may appear.
std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// "core 9, full 14", read from the manifest file itself.
std::string profilesOf(const fs::path& manifest) {
  // A ", " goes before every profile but the first, and each profile contributes its name and the
  // size of its "tools" array, in the file's order.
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

// The stamp is computed here from the same editor file the bridge inspects, so this expected line
// follows whatever editor the sandbox holds.
std::string editorLine(const Sandbox& sb) {
  return "editor: " + sb.editorPath().string() + " (stamp " + executableStamp(sb.editorPath()) + ")";
}

// The part of a pipe name that names its socket in the runtime folder.
std::string socketName(const Sandbox& sb) { return sb.endpoint().substr(std::string("\\\\.\\pipe\\").size()); }

// The sandbox's own runtime folder, named to every process of the test
// through XDG_RUNTIME_DIR, so that what the report says of it is known.
fs::path useOwnRuntimeFolder(Sandbox& sb) {
  // The folder is created before it is named, so the report describes an existing folder and the
  // expected "runtime folder" line can use this exact path.
  const fs::path folder = sb.dir() / "xdg";
  fs::create_directories(folder);
  sb.setEnv("XDG_RUNTIME_DIR", folder.string());
  return folder;
}

// Matches a whole line exactly, not a substring of one.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The failure message for an expectation: every stdout line of the report, then the stderr text,
// so a mismatch shows the full output.
std::string shown(const DoctorRun& run) {
  std::string text;
  for (const auto& line : run.lines) text += line + "\n";
  return text + "stderr: " + run.err;
}

// A runtime folder so deep that no socket name fits below it.
const std::string kDeepFolder(100, 'd');

// The tail of each "ready: yes" verdict when no editor is running and vemo-mcp may still start
// one.
const std::string kNotRunning = "VEMO is not running, and vemo-mcp starts it when a tool needs it";

// Every line, in order, with an editor running: the environment a host may
// change is shown, and the editor got exactly the hello a bridge with this
// command line would send, and the ping.
TEST(Doctor, ReadyWithTheEditorRunningShowsEverythingAndPingsIt) {
  // A fresh sandbox per test, so no editor, manifest or environment carries over from another
  // test.
  Sandbox sb;
  const fs::path runtime = useOwnRuntimeFolder(sb);
  // The manifest is written and its bytes saved before the run, so the last check can prove the
  // doctor left it untouched.
  sb.writeManifest();
  const std::string manifest = readBytes(sb.manifestPath());
  // The test waits until the editor listens, so the doctor's ping is sure to reach it and be
  // answered.
  auto editor = sb.startEditor();
  ASSERT_TRUE(editor && sb.waitForEditorListening());
  // PATH is set to the sandbox's bin folder alone, so the "PATH searched for vemo" line has one
  // known value.
  const std::string path = (sb.dir() / "bin").string();

  // "--profile core" is passed so that the hello the editor receives must carry these exact args.
  const DoctorRun run = runDoctor(sb, {{"PATH", path}}, {"--profile", "core"});
  // The exact order of the report. Any missing, extra or reordered line fails the comparison
  // below.
  std::vector<std::string> expected = {
      "vemo-mcp " VEMO_VERSION_TEXT,
      "executable: " + sb.bridgePath().string(),
      "data folder: " + sb.manifestPath().parent_path().string() +
          " (beside the executable, as store-settings-here.txt asks)",
      "manifest: " + sb.manifestPath().string(),
      "manifest state: current",
      "tools per profile: " + profilesOf(sb.manifestPath()),
      editorLine(sb),
  };
  // These two lines are expected only off Windows, because only there is the endpoint a socket in
  // a runtime folder found through PATH and XDG_RUNTIME_DIR.
  if (!kOnWindows) {
    expected.push_back("PATH searched for vemo: " + path);
    expected.push_back("runtime folder: " + runtime.string() + " (from XDG_RUNTIME_DIR)");
  }
  expected.push_back("endpoint: " + sb.endpoint() + " (from VEMO_MCP_ENDPOINT)");
  // The socket sits in the runtime folder under the part of the pipe name after the "\\.\pipe\"
  // prefix.
  if (!kOnWindows) expected.push_back("socket: " + (runtime / socketName(sb)).string());
  expected.push_back("listening: yes: VEMO, as this user (it answered a ping)");
  expected.push_back("ready: yes: the manifest is current; VEMO is running");
  EXPECT_EQ(run.lines, expected) << shown(run);
  EXPECT_EQ(run.status, std::optional<int>(0));
  EXPECT_EQ(run.err, "");
  // Exactly two messages, in order: the hello a bridge with "--profile core" sends, and a ping
  // with the fixed id "vemo-doctor-ping". Anything more sent to the editor fails here.
  EXPECT_EQ(sb.editorReceived(),
            (std::vector<std::string>{R"({"vemo_bridge":1,"bridge_version":")" VEMO_VERSION_TEXT
                                      R"(","args":["--profile","core"]})",
                                      R"({"jsonrpc":"2.0","id":"vemo-doctor-ping","method":"ping"})"}));
  EXPECT_EQ(readBytes(sb.manifestPath()), manifest);
}

// Used as an applies function, so that a case runs only off Windows.
bool onPosix() { return !kOnWindows; }
// An editor registered under App Paths on this machine would be found.
bool noInstallEntry() {
  // Both install roots are checked, and the "no editor installed" case runs only when neither has
  // an entry.
  return !readInstallEntry(InstallRoot::CurrentUser) && !readInstallEntry(InstallRoot::LocalMachine);
}

// Each state a person may meet, by its last line and status. The staging
// may start an editor (kept running through the check) and give the check
// its environment and arguments.
TEST(Doctor, EachSetUpHasItsVerdict) {
  // Owns what a case's staging made, for the rest of that loop iteration, so the running editor,
  // the denied endpoint and the enforced permission checks all outlive the doctor run.
  struct Staged {
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> args;
    std::unique_ptr<ChildProcess> editor;
    std::unique_ptr<testing::DeniedEndpoint> denied;
    std::unique_ptr<testing::PermissionChecksEnforced> checks;  // for folders root could write anyway
  };
  // The system's number for a file that is no program: ENOEXEC, or
  // ERROR_BAD_EXE_FORMAT.
  const std::string notAProgram = kOnWindows ? "193" : "8";
  // An ASSERT inside a lambda only returns from the lambda. The failure is caught after staging by
  // HasFatalFailure.
  const auto enforceChecks = [](Staged& staged) {
    staged.checks = std::make_unique<testing::PermissionChecksEnforced>();
    // An empty problem() means the enforcement is in place, so a read-only folder really refuses
    // writes in this case.
    ASSERT_EQ(staged.checks->problem(), "");
  };
  // In `listening`, `verdict` and `warning`, {endpoint} stands for the
  // sandbox's endpoint, {private} for <test root>/tmp/vemo-mcp-<uid> and
  // {dir} for the sandbox's folder.
  const struct {
    const char* name;
    bool (*applies)();  // null: everywhere
    bool manifest;      // a current manifest is written first
    // Runs after the optional manifest is written and before the snapshots and the bridge, and may
    // fill Staged.
    std::function<void(Sandbox&, Staged&)> stage;
    // A line that must appear somewhere in the report.
    std::string listening;
    // The line that must be the report's last.
    std::string verdict;
    // The exit status expected from the doctor.
    int status;
    std::string warning = {};  // a line that must be there too
  } cases[] = {
      {"editor installed, not running", nullptr, true, [](Sandbox&, Staged&) {},
       "listening: no: VEMO is not listening on {endpoint} (error 2)",
       "ready: yes: the manifest is current; " + kNotRunning, 0},
      {"editor running, --no-start", nullptr, true,
       [](Sandbox& sb, Staged& staged) {
         // With an editor already running, --no-start does not matter, so the verdict is still
         // "ready: yes".
         staged.args = {"--no-start"};
         staged.editor = sb.startEditor();
         ASSERT_TRUE(staged.editor && sb.waitForEditorListening());
       },
       "listening: yes: VEMO, as this user (it answered a ping)",
       "ready: yes: the manifest is current; VEMO is running", 0},
      {"fresh install: no manifest yet", nullptr, false, [](Sandbox&, Staged&) {},
       "listening: no: VEMO is not listening on {endpoint} (error 2)",
       "ready: yes: the manifest is written at first start; " + kNotRunning, 0},
      {"--no-start and no editor running", nullptr, true,
       [](Sandbox&, Staged& staged) { staged.args = {"--no-start"}; },
       "listening: no: VEMO is not listening on {endpoint} (error 2)",
       "ready: no: VEMO is not running, and --no-start keeps vemo-mcp from starting it", 1},
      {"something else listens", nullptr, true,
       [](Sandbox& sb, Staged& staged) {
         // Set on the sandbox before the editor starts, so that editor listens without answering.
         // The case then expects the ping to go unanswered and status 1.
         sb.setEnv("VEMO_EDITOR_NEVER_ANSWER", "1");
         staged.editor = sb.startEditor();
         ASSERT_TRUE(staged.editor && sb.waitForEditorListening());
       },
       "listening: yes, as this user, but no answer to a ping within 2 s: VEMO is busy (a dialog, a long task), or "
       "another program listens",
       "ready: no: the process on the endpoint does not answer (VEMO busy, or not VEMO)", 1},
      {"access to the endpoint denied", nullptr, true,
       [](Sandbox&, Staged& staged) {
         staged.denied = std::make_unique<testing::DeniedEndpoint>();
         // An empty endpoint means the denied endpoint could not be made, and problem() tells why.
         ASSERT_NE(staged.denied->endpoint(), "") << staged.denied->problem();
         staged.env = {{"VEMO_MCP_ENDPOINT", staged.denied->endpoint()}};
       },
       "listening: no: Access to the endpoint {endpoint} is denied (error " +
           std::to_string(testing::kAccessDeniedError) + ")",
       "ready: no: the system denies vemo-mcp access to the endpoint", 1},
      {"an empty editor file", nullptr, true,
       [](Sandbox& sb, Staged&) { std::ofstream(sb.editorPath(), std::ios::binary | std::ios::trunc); },
       "listening: no: VEMO is not listening on {endpoint} (error 2)",
       "ready: no: VEMO is not running and cannot be started: Cannot start VEMO (error " + notAProgram + ")", 1},
      {"an editor that is not executable", onPosix, true,
       [](Sandbox& sb, Staged&) { fs::permissions(sb.editorPath(), fs::perms::owner_read | fs::perms::owner_write); },
       "listening: no: VEMO is not listening on {endpoint} (error 2)",
       "ready: no: VEMO is not running and cannot be started: Cannot start VEMO (error 13)", 1},
      {"a broken editor beside vemo-mcp hides a good one on PATH", onPosix, true,
       [](Sandbox& sb, Staged& staged) {
         // A working editor is copied into "installed", which is the only folder on PATH. The
         // editor beside the bridge is then emptied, and the warning must show the broken one
         // chosen over the installed one.
         fs::create_directories(sb.dir() / "installed");
         fs::copy_file(Sandbox::builtEditor(), sb.dir() / "installed" / "vemo");
         std::ofstream(sb.editorPath(), std::ios::binary | std::ios::trunc);
         staged.env = {{"PATH", (sb.dir() / "installed").string()}};
       },
       "listening: no: VEMO is not listening on {endpoint} (error 2)",
       "ready: no: VEMO is not running and cannot be started: Cannot start VEMO (error 8)", 1,
       "editor: {dir}/vemo (stamp {stamp}), which the system will not start: Cannot start VEMO (error 8); it is used "
       "instead of the installed {dir}/installed/vemo"},
      {"an endpoint in a folder that does not exist", onPosix, true,
       [](Sandbox& sb, Staged& staged) {
         // The endpoint lies under "gone", a folder that is never made, so the verdict must name
         // that folder.
         staged.env = {{"VEMO_MCP_ENDPOINT", (sb.dir() / "gone" / "vemo.sock").string()}};
       },
       "listening: no: VEMO is not listening on {endpoint} (error 2)",
       "ready: no: no VEMO can listen on the endpoint: the folder '{dir}/gone' does not exist", 1},
      {"a relative endpoint", onPosix, true,
       [](Sandbox&, Staged& staged) {
         // A bare file name with no folder, which both lines must reject as a relative path.
         staged.env = {{"VEMO_MCP_ENDPOINT", "vemo.sock"}};
       },
       "listening: no: 'vemo.sock' is a relative path",
       "ready: no: the endpoint cannot be used: 'vemo.sock' is a relative path", 1},
      {"XDG_RUNTIME_DIR not writable", onPosix, true,
       [&](Sandbox& sb, Staged& staged) {
         // The folder is made read-and-search only, and the checks are enforced so that even root
         // is refused a write there (error 13).
         fs::create_directories(sb.dir() / "xdg");
         fs::permissions(sb.dir() / "xdg", fs::perms::owner_read | fs::perms::owner_exec);
         staged.env = {{"XDG_RUNTIME_DIR", (sb.dir() / "xdg").string()}};
         enforceChecks(staged);
       },
       "listening: no: VEMO is not listening on {endpoint} (error 2)",
       "ready: no: no VEMO can listen on the endpoint: the folder '{dir}/xdg' is not writable (error 13)", 1},
      {"no runtime folder yet, and /tmp not writable", onPosix, true,
       [&](Sandbox& sb, Staged& staged) {
         // XDG_RUNTIME_DIR is emptied and the runtime root moved into the sandbox. The private
         // folder under root/tmp does not exist, and tmp cannot be written, so the listening line
         // names the missing private folder while the verdict names tmp.
         fs::create_directories(sb.dir() / "root" / "tmp");
         fs::permissions(sb.dir() / "root" / "tmp", fs::perms::owner_read | fs::perms::owner_exec);
         staged.env = {{"XDG_RUNTIME_DIR", ""}, {runtimeRootTestVariable, (sb.dir() / "root").string()}};
         enforceChecks(staged);
       },
       "listening: no: the runtime directory '{private}' does not exist",
       "ready: no: no VEMO can listen on the endpoint: the folder '{dir}/root/tmp' is not writable (error 13)", 1},
      {"no display for the editor a call would start", onPosix, true,
       [](Sandbox&, Staged& staged) {
         // Both display variables are emptied. The verdict is still "ready: yes", but the warning
         // line must appear.
         staged.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
       },
       "listening: no: VEMO is not listening on {endpoint} (error 2)",
       "ready: yes: the manifest is current; " + kNotRunning, 0,
       "warning: neither DISPLAY nor WAYLAND_DISPLAY is set, so a VEMO that vemo-mcp starts has no display for its "
       "window"},
      {"no editor installed", noInstallEntry, true,
       [](Sandbox& sb, Staged& staged) {
         // The editor beside the bridge is removed, so only PATH or an install entry could still
         // supply one.
         fs::remove(sb.editorPath());
         // A PATH without any editor on it (the POSIX stand-in for App Paths).
         fs::create_directories(sb.dir() / "empty");
         staged.env = {{"PATH", (sb.dir() / "empty").string()}};
       },
       "listening: no: VEMO is not listening on {endpoint} (error 2)",
       "ready: no: VEMO cannot be found and is not running", 1},
      {"an endpoint that is a file", nullptr, true,
       [](Sandbox& sb, Staged& staged) {
         // A regular one-byte file stands where the endpoint should be.
         std::ofstream(sb.dir() / "not a pipe") << "x";
         staged.env = {{"VEMO_MCP_ENDPOINT", (sb.dir() / "not a pipe").string()}};
       },
       "listening: no: The endpoint {endpoint} is not a pipe", "ready: no: the endpoint is not a pipe", 1},
      {"runtime folder a file", onPosix, true,
       [](Sandbox& sb, Staged& staged) {
         // A file takes the private runtime folder's own name, so the bridge must refuse it as not
         // a directory.
         fs::create_directories(sb.dir() / "root" / "tmp");
         std::ofstream(sb.dir() / "root" / "tmp" / privateRuntimeFolderName()) << "x";
         staged.env = {{"XDG_RUNTIME_DIR", ""}, {runtimeRootTestVariable, (sb.dir() / "root").string()}};
       },
       "listening: no: refusing the runtime directory '{private}': it is not a directory",
       "ready: no: the endpoint cannot be used: refusing the runtime directory '{private}': it is not a directory", 1},
      {"runtime folder of mode 0777", onPosix, true,
       [](Sandbox& sb, Staged& staged) {
         // The folder exists but is opened to everyone (fs::perms::all is 0777), which the bridge
         // must refuse.
         const fs::path folder = sb.dir() / "root" / "tmp" / privateRuntimeFolderName();
         fs::create_directories(folder);
         fs::permissions(folder, fs::perms::all);
         staged.env = {{"XDG_RUNTIME_DIR", ""}, {runtimeRootTestVariable, (sb.dir() / "root").string()}};
       },
       "listening: no: refusing the runtime directory '{private}': it is writable by group or others (mode 0777)",
       "ready: no: the endpoint cannot be used: refusing the runtime directory '{private}': it is writable by group "
       "or others (mode 0777)",
       1},
      {"socket path too long", onPosix, true,
       [](Sandbox& sb, Staged& staged) {
         // A 100-byte folder name in the path. The byte count in the expected lines is computed by
         // filled from the same path, not fixed here.
         fs::create_directories(sb.dir() / kDeepFolder);
         staged.env = {{"XDG_RUNTIME_DIR", (sb.dir() / kDeepFolder).string()}};
       },
       "listening: no: the socket path '{deep}' is too long ({deep bytes} bytes, at most 107)",
       "ready: no: the endpoint cannot be used: the socket path '{deep}' is too long ({deep bytes} bytes, at most 107)",
       1},
  };
  for (const auto& c : cases) {
    // A null applies means the case runs everywhere. Otherwise the case is skipped where the
    // function returns false.
    if (c.applies != nullptr && !c.applies()) continue;
    // Each case gets a new sandbox, so editors, files and environment from one case never reach
    // the next.
    Sandbox sb;
    if (c.manifest) sb.writeManifest();
    Staged staged;
    c.stage(sb, staged);
    // Catches an ASSERT that failed inside stage or enforceChecks. Returning ends the whole test,
    // since a half-staged case cannot be judged.
    if (::testing::Test::HasFatalFailure()) return;
    // Snapshots taken after staging and before the run: the manifest bytes (empty when there is
    // none), the editors running, and the messages received so far.
    const std::string manifest = readBytes(sb.manifestPath());
    const size_t editors = sb.runningEditors().size();
    const size_t received = sb.editorReceived().size();

    const DoctorRun run = runDoctor(sb, staged.env, staged.args);
    // Replaces each placeholder at every occurrence. The values are computed when called, after
    // the run, from this case's sandbox and environment.
    auto filled = [&](std::string text) {
      // The sandbox's endpoint is used unless the staging set VEMO_MCP_ENDPOINT, in which case the
      // staged value is the one the bridge reports.
      std::string endpoint = sb.endpoint();
      for (const auto& [name, value] : staged.env)
        if (name == "VEMO_MCP_ENDPOINT") endpoint = value;
      const std::string privateFolder = (sb.dir() / "root" / "tmp" / privateRuntimeFolderName()).string();
      // The socket path the bridge builds under kDeepFolder. Its size fills "{deep bytes}".
      const std::string deep = (sb.dir() / kDeepFolder / socketName(sb)).string();
      for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"{endpoint}", endpoint},
                                               {"{private}", privateFolder},
                                               {"{dir}", sb.dir().string()},
                                               {"{stamp}", executableStamp(sb.editorPath())},
                                               {"{deep bytes}", std::to_string(deep.size())},
                                               {"{deep}", deep}}) {
        for (size_t at; (at = text.find(placeholder)) != std::string::npos;)
          text.replace(at, placeholder.size(), value);
      }
      return text;
    };
    // The listening line may sit anywhere, because the lines before the verdict differ by platform
    // and by case.
    EXPECT_TRUE(contains(run.lines, filled(c.listening))) << c.name << "\n" << shown(run);
    if (!c.warning.empty()) {
      EXPECT_TRUE(contains(run.lines, filled(c.warning))) << c.name << "\n" << shown(run);
    }
    // A bridge that never ran printed nothing: that fails here, not in back().
    ASSERT_FALSE(run.lines.empty()) << c.name << "\n" << shown(run);
    // The verdict must be the very last line, not just one of the lines.
    EXPECT_EQ(run.lines.back(), filled(c.verdict)) << c.name;
    EXPECT_EQ(run.status, std::optional<int>(c.status)) << c.name;
    // Nothing changed: no editor started, no manifest written, no folder
    // made; a running editor got the hello and the ping, and no more.
    EXPECT_EQ(readBytes(sb.manifestPath()), manifest) << c.name;
    // An unchanged count of running editors shows the doctor started none, even where it reports
    // that a call would start one.
    EXPECT_EQ(sb.runningEditors().size(), editors) << c.name;
    if (staged.editor) {
      // The staged editor got exactly two more messages, the hello and the ping. Without a staged
      // editor, no editor log may exist at all.
      EXPECT_EQ(sb.editorReceived().size(), received + 2) << c.name;
    } else {
      EXPECT_FALSE(sb.editorLogExists()) << c.name;
    }
    // No "run" folder may appear under the test runtime root, which shows the check created no
    // runtime folder.
    EXPECT_FALSE(fs::exists(sb.dir() / "root" / "run")) << c.name;
  }
}

// With store-settings-here.txt gone, the data folder moves under XDG_DATA_HOME. The folder must be
// named in the report but not created.
TEST(Doctor, PerUserDataFolderIsNamedButNotCreated) {
  if (kOnWindows) GTEST_SKIP() << "the per-user folder is the system's own known folder there, which always exists";
  Sandbox sb;
  // This file is what makes the data folder sit beside the executable, as the first test's "data
  // folder" line shows. Without it, the per-user folder is used.
  fs::remove(sb.dir() / "data" / "store-settings-here.txt");
  const fs::path dataHome = sb.dir() / "data home";
  const DoctorRun run = runDoctor(sb, {{"XDG_DATA_HOME", dataHome.string()}});
  EXPECT_TRUE(contains(run.lines, "data folder: " + (dataHome / "vemo").string())) << shown(run);
  EXPECT_TRUE(contains(run.lines, "manifest: " + (dataHome / "vemo" / "mcp_manifest.json").string())) << shown(run);
  EXPECT_TRUE(contains(run.lines, "manifest state: missing")) << shown(run);
  EXPECT_EQ(run.status, std::optional<int>(0));
  // The doctor only names the folder, so the data home must still be absent afterwards.
  EXPECT_FALSE(fs::exists(dataHome));
}

TEST(Doctor, StaleForeignBuiltOrBrokenManifestsAreNamedAndLeftAlone) {
  const struct {
    const char* name;
    // Leaves the sandbox's manifest in the damaged state this case checks.
    std::function<void(Sandbox&)> spoil;
    std::string stateLine;  // a placeholder {} stands for the manifest's own stamp
    bool listsTools;
    std::string note;  // how the verdict says the bridge comes by its listings
  } cases[] = {
      {"stale",
       [](Sandbox& sb) {
         // The editor itself writes the manifest, with VEMO_EDITOR_STALE_MANIFEST set. The
         // expected state line then shows version "0.0" against this build's version. The writer
         // must exit 0, or the case cannot be judged.
         sb.setEnv("VEMO_EDITOR_STALE_MANIFEST", "1");
         auto writer = sb.startEditor({"--write-mcp-manifest", sb.manifestPath().string()});
         ASSERT_TRUE(writer);
         ASSERT_EQ(writer->waitForExit(), std::optional<int>(0));
       },
       "manifest state: stale: manifest version mismatch: expected '" VEMO_VERSION_TEXT "', got '0.0'", true,
       "the manifest is out of date and is written anew at first start"},
      {"other build",
       [](Sandbox& sb) {
         // A current manifest is written first, and the editor file is then grown by one byte. Its
         // stamp changes, so the manifest now names another executable.
         sb.writeManifest();
         // A rebuilt editor: one more byte changes its size (and its time).
         std::ofstream(sb.editorPath(), std::ios::binary | std::ios::app).put('\0');
       },
       "manifest state: other build: the manifest was written by another VEMO executable (its stamp: {})", true,
       "the manifest is out of date and is written anew at first start"},
      {"broken", [](Sandbox& sb) { std::ofstream(sb.manifestPath(), std::ios::binary) << "{\"format\":1,"; },
       "manifest state: invalid: not JSON: Missing a name for object member. (at byte 12)", false,
       "the manifest is invalid and is written anew at first start"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    c.spoil(sb);
    // Saved before the run, both to compare afterwards and to read the stamp that fills "{}".
    const std::string manifest = readBytes(sb.manifestPath());
    const DoctorRun run = runDoctor(sb);
    std::string stateLine = c.stateLine;
    // "{}" becomes the manifest's own executable_stamp field, parsed from the saved bytes.
    if (auto at = stateLine.find("{}"); at != std::string::npos) {
      JsonDocument doc;
      jsonParse(doc, manifest);
      stateLine.replace(at, 2, std::string(jsonMemberString(&doc, "executable_stamp")));
    }
    EXPECT_TRUE(contains(run.lines, stateLine)) << c.name << "\n" << shown(run);
    // The stale and other-build manifests still parse, so their tool counts are listed. The broken
    // text is 12 bytes, so the parse error at byte 12 falls at its end, and no tool line may
    // appear.
    EXPECT_EQ(contains(run.lines, "tools per profile: core 9, full 14"), c.listsTools) << c.name << "\n" << shown(run);
    // A bridge that never ran printed nothing: that fails here, not in back().
    ASSERT_FALSE(run.lines.empty()) << c.name << "\n" << shown(run);
    // Every case is still ready, because the manifest is written anew at first start. Only the
    // note differs between cases.
    EXPECT_EQ(run.lines.back(), "ready: yes: " + c.note + "; " + kNotRunning) << c.name;
    EXPECT_EQ(run.status, std::optional<int>(0)) << c.name;
    EXPECT_EQ(readBytes(sb.manifestPath()), manifest) << c.name;
    // None of these cases ever starts an editor, and the doctor must not start one either.
    EXPECT_TRUE(sb.runningEditors().empty()) << c.name;
  }
}

// Its own suite name: a suite's tests all share one fixture.
class DoctorForeignEndpoint : public ForeignEndpointTest {};

TEST_F(DoctorForeignEndpoint, IsNotReadyAndGetsNoByte) {
  // The fixture provides a server listening on this socket as another user. Its path becomes the
  // endpoint.
  const std::string& socketPath = foreign_->socketPath();

  Sandbox sb;
  sb.writeManifest();
  const DoctorRun run = runDoctor(sb, {{"VEMO_MCP_ENDPOINT", socketPath}});
  // Takes the last four lines, or all of them if there are fewer, so the iterator never goes
  // before begin().
  const std::vector<std::string> tail(run.lines.end() - std::min<size_t>(run.lines.size(), 4), run.lines.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"endpoint: " + socketPath + " (from VEMO_MCP_ENDPOINT)", "socket: " + socketPath,
                                      "listening: yes, but as another user, which vemo-mcp refuses",
                                      "ready: no: another user's process serves the endpoint"}))
      << shown(run);
  EXPECT_EQ(run.status, std::optional<int>(1));
  // The foreign server reports how many bytes it got. "received 0" shows the doctor sent no hello
  // and no ping before refusing.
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
  // -1 stays only if runDoctor is never reached, and fails the check against 1.
  int status = -1;
  std::string out;
  {
    // The endpoint is set in this process, because vemo::runDoctor runs here, not in a child
    // process.
    testing::ScopedEnv endpoint("VEMO_MCP_ENDPOINT", sb.endpoint().c_str());
    // The owner check is made to fail for a real editor that this user owns. It is reset with an
    // empty function while the endpoint is still set.
    setPipeOwnerCheckForTesting([] { return false; });
    {
      testing::StdoutCapture capture;
      // The app's runDoctor, not this file's helper, run in process with the built bridge's path
      // as its executable. The capture holds its stdout until text() is read.
      status = vemo::runDoctor(Sandbox::builtBridge().string().c_str(), parseCommandLine({"--doctor"}));
      out = capture.text();
    }
    setPipeOwnerCheckForTesting({});
  }
  const std::vector<std::string> lines = splitLines(out);
  EXPECT_TRUE(contains(lines, "listening: yes, but as another user, which vemo-mcp refuses")) << out;
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("another user's process serves the endpoint"), std::string::npos) << out;
  EXPECT_EQ(status, 1);
  // Refused by the owner check before anything was sent, so the editor received no message at all.
  EXPECT_EQ(sb.editorReceived(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vemo::e2e
