// One test's private world: a temporary folder holding copies of the bridge
// and the editor (so the bridge finds the editor beside it), a data folder
// marker (so the manifest lives there and no two tests share one), its own
// endpoint name and its own editor log. Editors left running are ended when
// the sandbox goes.
#pragma once

#include "e2e/process.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vemo::e2e {

struct SandboxOptions {
  bool copyEditor = true;  // false: the bridge's folder holds no editor
  bool copyBridge = true;
  std::string endpointSuffix = {};  // appended to the sandbox's own endpoint name
};

class Sandbox {
 public:
  explicit Sandbox(SandboxOptions options = {});
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path bridgePath() const { return dir_ / (std::string("vemo-mcp") + kExeSuffix); }
  std::filesystem::path editorPath() const { return dir_ / (std::string("vemo") + kExeSuffix); }
  std::filesystem::path manifestPath() const { return dir_ / "data" / "mcp_manifest.json"; }
  std::filesystem::path editorLogPath() const { return dir_ / "editor.log"; }
  const std::string& endpoint() const { return endpoint_; }
  // Where the built binaries are (the test executable's own folder).
  static std::filesystem::path buildBinDir();
  static std::filesystem::path builtEditor() { return buildBinDir() / (std::string("vemo") + kExeSuffix); }
  static std::filesystem::path builtBridge() { return buildBinDir() / (std::string("vemo-mcp") + kExeSuffix); }

  // The environment every process of this test gets: endpoint, editor log,
  // an idle exit for editors, sanitizer reports into a folder the sandbox
  // checks at the end (a bridge or editor built with sanitizers fails the
  // test through it), nothing inherited from a developer's shell.
  std::vector<std::pair<std::string, std::string>> baseEnv() const;
  void setEnv(const std::string& name, const std::string& value);  // for later starts

  // Starts the bridge copy with these arguments; fails the test on error.
  std::unique_ptr<ChildProcess> startBridge(const std::vector<std::string>& args = {},
                                            const std::vector<std::pair<std::string, std::string>>& extraEnv = {});
  // The same, with the process options changed by `adjust` just before the
  // start (a wrapper program, odd standard streams).
  std::unique_ptr<ChildProcess> startBridge(const std::vector<std::string>& args,
                                            const std::vector<std::pair<std::string, std::string>>& extraEnv,
                                            const std::function<void(ProcessOptions&)>& adjust);
  // Starts the editor copy itself (as a launch by the bridge would, but with
  // its output readable) under this sandbox's environment; fails the test on
  // error.
  std::unique_ptr<ChildProcess> startEditor(const std::vector<std::string>& args = {});
  // The editor's switches and the endpoint override, which a developer's
  // shell may hold: no process of a test inherits them, a test sets what it
  // needs.
  static const std::vector<std::string>& inheritedSwitches();
  // Has the editor copy write a current manifest into the data folder, the
  // way a bridge would, but without logging (so a test can tell whether the
  // bridge itself contacted an editor).
  void writeManifest();

  // The editor log's lines; empty when the editor never wrote one.
  std::vector<std::string> editorLog() const;
  bool editorLogExists() const;
  // Waits until some log line satisfies the predicate; false after the wait.
  bool waitForEditorLog(const std::function<bool(const std::string&)>& match, milliseconds timeout = kWait) const;
  // Editor processes started from this sandbox that still run.
  std::vector<int64_t> runningEditors() const;
  // Waits until none runs and the endpoint takes no connection; false
  // after the wait.
  bool waitForNoEditor(milliseconds timeout = kWait) const;

  // What the editor log says, by kind of event (docs/editor-protocol.md):
  // every line any editor received, in the order received;
  std::vector<std::string> editorReceived() const;
  bool waitForEditorReceived(const std::string& line, milliseconds timeout = kWait) const;
  // how many manifests were written;
  size_t manifestWrites() const;
  // the "argv [...]" lines, and their arguments;
  std::vector<std::string> editorArgvLines() const;
  std::vector<std::vector<std::string>> editorArgv() const;
  // an editor serves this sandbox's endpoint.
  bool waitForEditorListening(milliseconds timeout = kWait) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path sanitizerLogs_;
  std::string endpoint_;
  std::vector<std::pair<std::string, std::string>> env_;
};

// Reads lines from a diagnostics stream until one contains the text; returns
// that line without a trailing carriage return (Windows writes diagnostics in
// text mode), or an empty optional when the stream ended or the wait passed.
std::optional<std::string> waitForLineContaining(LineQueue& queue, std::string_view text, milliseconds timeout = kWait);

// The text's lines (without newline or one trailing carriage return).
std::vector<std::string> splitLines(std::string_view text);
size_t countContaining(const std::vector<std::string>& lines, std::string_view text);
// How many lines of the child's standard error contain the text, once at
// least `atLeast` do (or the wait has passed).
size_t stderrCount(ChildProcess& child, std::string_view text, size_t atLeast, milliseconds timeout = kWait);

}  // namespace vemo::e2e
