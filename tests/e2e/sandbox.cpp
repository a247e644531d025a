// The per-test sandbox: temporary folder, binary copies, endpoint, editor log
// and clean-up of editors the test's bridges started.
#include "e2e/sandbox.h"

#include "e2e/endpoint_client.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "support/unique_name.h"

#include <cctype>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

namespace vemo::e2e {

namespace fs = std::filesystem;

// A set, non-empty VEMO_E2E_BIN_DIR wins; an unset or empty one falls back to the folder of the
// running test executable.
fs::path Sandbox::buildBinDir() {
  if (const char* dir = std::getenv("VEMO_E2E_BIN_DIR"); dir && *dir) return fs::path(dir);
  return fs::path(ownExecutableDir());
}

Sandbox::Sandbox(SandboxOptions options) {
  // The one tag names the sandbox folder, the endpoint and the sanitizer folder, so these three
  // belong to this test alone.
  const std::string tag = testing::uniqueName("e2e");
  // A space in the folder name: every path the bridge hands to the editor on
  // a command line then has to survive quoting.
  dir_ = fs::temp_directory_path() / ("vemo " + tag);
  std::error_code ec;
  // Clears anything already at this path; an error here is ignored, while the create_directories
  // below throws if the folder cannot be made.
  fs::remove_all(dir_, ec);
  fs::create_directories(dir_ / "data");
  std::ofstream(dir_ / "data" / "store-settings-here.txt") << "e2e\n";
  auto copyBinary = [&](const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // Sets rwx for the owner and r-x for group and others on the copy, so the copies can be run as
    // programs.
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  };
  if (options.copyBridge) copyBinary(builtBridge(), bridgePath());
  if (options.copyEditor) copyBinary(builtEditor(), editorPath());
  // The endpoint is always written in pipe form, whatever the platform;
  // SandboxOptions::endpointSuffix is appended after the tag.
  endpoint_ = "\\\\.\\pipe\\vemo-mcp-" + tag + options.endpointSuffix;
  // No space in this one: sanitizer options are split at spaces.
  sanitizerLogs_ = fs::temp_directory_path() / ("vemo-sanitizer-" + tag);
  fs::create_directories(sanitizerLogs_);
}

Sandbox::~Sandbox() {
  // An editor still running would keep its files open (Windows) and its
  // endpoint served; the idle exit ends it anyway, this just does not wait.
  for (int64_t pid : runningEditors()) killPid(pid);
  // A killed editor cannot remove its socket; this endpoint is the sandbox's
  // own, so nothing else can be serving it.
  removeEndpointLeftovers(endpoint_);
  std::error_code ec;
  // Any file at all in the sanitizer folder counts as a report and fails the test. If the folder
  // is missing, ec is set and the loop does nothing.
  for (const auto& entry : fs::directory_iterator(sanitizerLogs_, ec)) {
    std::ifstream report(entry.path(), std::ios::binary);
    std::stringstream text;
    text << report.rdbuf();
    ADD_FAILURE() << "sanitizer report from a child process:\n" << text.str();
  }
  fs::remove_all(sanitizerLogs_, ec);
  // A failed test leaves its folder (editor log, manifest) for a look.
  if (::testing::Test::HasFailure()) {
    std::cerr << "e2e: kept the sandbox of the failed test: " << dir_.string() << "\n";
    return;
  }
  // Tries up to 50 times with 100 ms pauses, about 5 s in all, because removal fails while an
  // ended process still holds a file open; after the last try the folder stays.
  for (int attempt = 0; attempt < 50; ++attempt) {
    fs::remove_all(dir_, ec);
    if (!ec) break;
    std::this_thread::sleep_for(milliseconds(100));
  }
}

std::vector<std::pair<std::string, std::string>> Sandbox::baseEnv() const {
  std::vector<std::pair<std::string, std::string>> env = {
      {"VEMO_MCP_ENDPOINT", endpoint_},
      {"VEMO_EDITOR_LOG", editorLogPath().string()},
      // Long enough that no editor goes while its test still waits on a slow machine.
      {"VEMO_EDITOR_EXIT_WHEN_IDLE_MS", std::to_string(testing::scaled(milliseconds(5000)).count())},
  };
  // Sanitizer runtimes put their reports under this prefix, inside the folder the destructor
  // scans.
  const std::string logPath = "log_path=" + (sanitizerLogs_ / "report").string();
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* inherited = std::getenv(name);
    // An inherited option string is kept, and log_path is added after a ':' separator; for example
    // "detect_leaks=0" becomes "detect_leaks=0:log_path=…/report".
    env.emplace_back(name, inherited && *inherited ? std::string(inherited) + ":" + logPath : logPath);
  }
  // Names set through setEnv override the base entries in place and keep their position; new names
  // go at the end.
  for (const auto& kv : env_) {
    bool replaced = false;
    for (auto& e : env)
      if (e.first == kv.first) e.second = kv.second, replaced = true;
    if (!replaced) env.push_back(kv);
  }
  return env;
}

void Sandbox::setEnv(const std::string& name, const std::string& value) {
  // Setting a name again overwrites its value, so env_ never holds the same name twice.
  for (auto& kv : env_)
    if (kv.first == name) {
      kv.second = value;
      return;
    }
  env_.emplace_back(name, value);
}

namespace {

// Switches a developer may have in the shell; a test sets what it needs.
const std::vector<std::string> kEditorSwitches = {
    "VEMO_EDITOR_START_DELAY_MS",
    "VEMO_EDITOR_REPLY_DELAY_MS",
    "VEMO_EDITOR_NEVER_ANSWER",
    "VEMO_EDITOR_CRASH_ON",
    "VEMO_EDITOR_CLOSE_ON",
    "VEMO_EDITOR_MANIFEST_EXIT",
    "VEMO_EDITOR_HOLD_ON",
    "VEMO_EDITOR_HANG_ON",
    "VEMO_EDITOR_MANIFEST_DELAY_MS",
    "VEMO_EDITOR_STALE_MANIFEST",
    "VEMO_EDITOR_LOG",
    "VEMO_EDITOR_EXIT_WHEN_IDLE_MS",
    "VEMO_MCP_ENDPOINT",
};

}  // namespace

const std::vector<std::string>& Sandbox::inheritedSwitches() { return kEditorSwitches; }

std::unique_ptr<ChildProcess> Sandbox::startEditor(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.program = editorPath().string();
  options.args = args;
  options.env = baseEnv();
  // Switches from the developer's shell are listed for removal; the sandbox's own endpoint, log
  // and idle-exit values still travel in options.env.
  options.unsetEnv = kEditorSwitches;
  options.cwd = dir_.string();
  std::string error;
  auto editor = ChildProcess::start(options, error);
  EXPECT_TRUE(editor) << error;
  return editor;
}

std::unique_ptr<ChildProcess> Sandbox::startBridge(const std::vector<std::string>& args,
                                                   const std::vector<std::pair<std::string, std::string>>& extraEnv) {
  return startBridge(args, extraEnv, [](ProcessOptions&) {});
}

std::unique_ptr<ChildProcess> Sandbox::startBridge(const std::vector<std::string>& args,
                                                   const std::vector<std::pair<std::string, std::string>>& extraEnv,
                                                   const std::function<void(ProcessOptions&)>& adjust) {
  ProcessOptions options;
  options.program = bridgePath().string();
  options.args = args;
  options.env = baseEnv();
  // extraEnv is merged last and wins over both the base entries and setEnv; for example
  // {"VEMO_MCP_ENDPOINT",""} replaces the sandbox's endpoint with an empty value.
  for (const auto& kv : extraEnv) {
    bool replaced = false;
    for (auto& e : options.env)
      if (e.first == kv.first) e.second = kv.second, replaced = true;
    if (!replaced) options.env.push_back(kv);
  }
  options.unsetEnv = kEditorSwitches;
  options.cwd = dir_.string();
  // adjust runs after everything else, so it sees the final options and can change any of them.
  adjust(options);
  std::string error;
  auto child = ChildProcess::start(options, error);
  EXPECT_TRUE(child) << error;
  return child;
}

void Sandbox::writeManifest() {
  ProcessOptions options;
  options.program = editorPath().string();
  options.args = {"--write-mcp-manifest", manifestPath().string()};
  options.env = baseEnv();
  // Without VEMO_EDITOR_LOG this editor run writes no log, so editorLogExists stays false until a
  // bridge starts an editor.
  std::erase_if(options.env, [](const auto& kv) { return kv.first == "VEMO_EDITOR_LOG"; });
  options.unsetEnv = kEditorSwitches;
  options.cwd = dir_.string();
  std::string error;
  auto editor = ChildProcess::start(options, error);
  // A failed ASSERT here returns from writeManifest only; the calling test goes on running.
  ASSERT_TRUE(editor) << error;
  auto status = editor->waitForExit();
  ASSERT_EQ(status, std::optional<int>(0)) << editor->stderrText();
  ASSERT_TRUE(fs::exists(manifestPath()));
}

std::vector<std::string> Sandbox::editorLog() const {
  std::ifstream in(editorLogPath(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // If the log file does not exist, the stream reads nothing and the result is an empty list.
  return splitLines(text.str());
}

bool Sandbox::editorLogExists() const { return fs::exists(editorLogPath()); }

bool Sandbox::waitForEditorLog(const std::function<bool(const std::string&)>& match, milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The log is checked before the deadline, so even a zero timeout gets one look. Each round reads
  // the whole file again and pauses 20 ms.
  for (;;) {
    for (const auto& line : editorLog())
      if (match(line)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

std::vector<int64_t> Sandbox::runningEditors() const {
  // Editors are matched by the folder they run from and by the editor's file name, so editors of
  // other sandboxes are not counted.
  return processesRunningFrom(dir_.string(), std::string("vemo") + kExeSuffix);
}

bool Sandbox::waitForNoEditor(milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!runningEditors().empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  // A process that is exiting drops out of the process list (its image is
  // released) before its descriptors are closed: its endpoint may still
  // take a connection for a moment, which then ends unanswered.
  for (;;) {
    std::string error;
    // A successful connection means something still serves the endpoint; the client made here is
    // dropped at once.
    if (!EndpointClient::connect(endpoint_, error)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

namespace {

// "connection <n> received <line>": the text after the marker, when the line
// is one of those.
std::optional<std::string> receivedText(const std::string& logLine) {
  // Worked example: "connection 12 received X": digits start at 11, end is 13, " received "
  // matches at 13, and X is returned from offset 23.
  if (logLine.rfind("connection ", 0) != 0) return std::nullopt;
  size_t number = std::string("connection ").size();
  size_t end = logLine.find_first_not_of("0123456789", number);
  // Rejects "connection  received …" with no digits (end equals number), and lines that end right
  // after the digits.
  if (end == number || end == std::string::npos) return std::nullopt;
  const std::string marker = " received ";
  if (logLine.compare(end, marker.size(), marker) != 0) return std::nullopt;
  return logLine.substr(end + marker.size());
}

}  // namespace

std::vector<std::string> Sandbox::editorReceived() const {
  std::vector<std::string> lines;
  for (const auto& line : editorLog())
    if (auto text = receivedText(line)) lines.push_back(std::move(*text));
  return lines;
}

bool Sandbox::waitForEditorReceived(const std::string& expected, milliseconds timeout) const {
  // A line that is not a received line gives nullopt, which never equals the expected text.
  return waitForEditorLog([&](const std::string& line) { return receivedText(line) == expected; }, timeout);
}

size_t Sandbox::manifestWrites() const {
  size_t count = 0;
  for (const auto& line : editorLog())
    if (line.rfind("wrote manifest ", 0) == 0) ++count;
  return count;
}

std::vector<std::string> Sandbox::editorArgvLines() const {
  std::vector<std::string> lines;
  for (const auto& line : editorLog())
    if (line.rfind("argv ", 0) == 0) lines.push_back(line);
  return lines;
}

std::vector<std::vector<std::string>> Sandbox::editorArgv() const {
  std::vector<std::vector<std::string>> all;
  for (const auto& line : editorArgvLines()) {
    JsonDocument doc;
    // substr(5) drops the "argv " prefix. Each argv line yields one entry; if the JSON is not an
    // array, that entry is an empty list.
    jsonParse(doc, std::string_view(line).substr(5));
    std::vector<std::string> args;
    if (doc.IsArray())
      for (const auto& a : doc.GetArray()) args.emplace_back(jsonStringView(a));
    all.push_back(std::move(args));
  }
  return all;
}

bool Sandbox::waitForEditorListening(milliseconds timeout) const {
  return waitForEditorLog([](const std::string& line) { return line.rfind("listening ", 0) == 0; }, timeout);
}

std::optional<std::string> waitForLineContaining(LineQueue& queue, std::string_view text, milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    // Each wait uses only the time left before the deadline; an empty result means the stream
    // ended or the time ran out, and both end the search.
    auto line = queue.nextLine(std::chrono::duration_cast<milliseconds>(deadline - now));
    if (!line) return std::nullopt;
    if (!line->empty() && line->back() == '\r') line->pop_back();  // text-mode CR LF from Windows
    if (line->find(text) != std::string::npos) return line;
  }
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    // Example: "a\r\n\nb\n" gives "a", "", "b". A trailing newline adds no empty last line, and
    // only one carriage return is removed from each line.
    size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

size_t stderrCount(ChildProcess& child, std::string_view text, size_t atLeast, milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Splits the whole standard error again on every 10 ms poll. After the deadline the count is
    // returned even if it is below atLeast.
    size_t count = countContaining(splitLines(child.stderrText()), text);
    if (count >= atLeast || std::chrono::steady_clock::now() >= deadline) return count;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

size_t countContaining(const std::vector<std::string>& lines, std::string_view text) {
  size_t count = 0;
  for (const auto& line : lines)
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

}  // namespace vemo::e2e
