// vemo / vemo.exe: the reference editor. A small stand-in for the VEMO icon
// editor that keeps every promise the bridge (vemo-mcp) relies on, for the
// end-to-end tests, the demo, and as a readable example for the people who
// build the real editor (docs/editor-protocol.md has the whole contract).
//
//   vemo                              serve the endpoint until told to stop
//   vemo --write-mcp-manifest PATH    write mcp_manifest.json to PATH, exit 0
//
// Serving: the endpoint name is the bridge's own (VEMO_MCP_ENDPOINT, or the
// per-user name "\\.\pipe\vemo-mcp-<hash>-<session>"); on POSIX it is the Unix
// socket that name maps to. Every connection gets its own MCP server: the
// bridge's hello comes first, then possibly the replayed "initialize" (id
// "vemo-bridge-replay"), then the assistant's messages. Other arguments are
// accepted and ignored (the real editor opens them as files).
//
// Switches (environment variables) that make the editor misbehave on purpose,
// so that each failure path of the bridge can be driven for real. Millisecond
// values are plain decimal digits; a malformed value is ignored with a
// warning on standard error.
//
//   VEMO_EDITOR_START_DELAY_MS=<ms>    wait this long before creating the endpoint
//   VEMO_EDITOR_REPLY_DELAY_MS=<ms>    wait this long before writing each reply
//   VEMO_EDITOR_NEVER_ANSWER=1         read and log every line, answer nothing
//   VEMO_EDITOR_CRASH_ON=<tool>        when a "tools/call" of that tool arrives,
//                                      die at once with exit code 3, closing nothing
//   VEMO_EDITOR_CLOSE_ON=<tool>        when a "tools/call" of that tool arrives,
//                                      close that connection cleanly without
//                                      answering it, and keep serving
//   VEMO_EDITOR_HOLD_ON=<tool>         keep each "tools/call" of that tool in
//                                      flight, unanswered, until the client
//                                      cancels it (then log it and send nothing);
//                                      progress 0 of 1 when it has a token
//   VEMO_EDITOR_HANG_ON=<tool>         when a "tools/call" of that tool arrives,
//                                      stop reading and answering that
//                                      connection, keeping it open
//   VEMO_EDITOR_MANIFEST_EXIT=<code>   --write-mcp-manifest writes nothing and
//                                      exits with this code (0 to 255)
//   VEMO_EDITOR_MANIFEST_DELAY_MS=<ms> --write-mcp-manifest waits this long
//                                      first (before the exit above, too)
//   VEMO_EDITOR_STALE_MANIFEST=1       --write-mcp-manifest writes "version" "0.0"
//   VEMO_EDITOR_EXIT_WHEN_IDLE_MS=<ms> exit 0 once no connection has been open
//                                      for this long (counted from listening)
//   VEMO_EDITOR_LOG=<file>             append one line per event to the file:
//
//     pid <process id>
//     argv <JSON array of the arguments after the program name>
//     listening <endpoint name>
//     refused peer uid <uid>                    (POSIX: another user connected)
//     connection <n> opened
//     connection <n> received <line>            (every line, as received)
//     connection <n> dropped a line longer than 67108864 bytes
//     connection <n> error <text>               (a message the engine could not handle)
//     connection <n> crash on <tool>
//     connection <n> close on <tool>
//     connection <n> hang on <tool>
//     connection <n> closed
//     wrote manifest <PATH as given>
//     manifest exit <code>
//     idle exit
//
//   <n> counts the connections of one editor process from 1. Each line is
//   appended with its own open-append-close, so editors can share one file.
//
// Exit codes: 0 after writing the manifest or an idle exit; 1 when the
// endpoint cannot be served or the manifest cannot be written; 2 for a
// command line it does not understand; 3 for VEMO_EDITOR_CRASH_ON.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/endpoint.h"
#include "version/version.h"
#include "connection.h"
#include "json/json.h"
#include "manifest/freshness.h"
#include "manifest_writer.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "system.h"

namespace vemo::editor {
namespace {

void complain(std::string_view message) {
  std::fprintf(stderr, "vemo: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

void sleepMs(uint32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string argvLine(const std::vector<std::string>& args) {
  JsonDocument doc;
  doc.SetArray();
  for (const std::string& arg : args) doc.PushBack(jsonMakeString(arg, doc.GetAllocator()), doc.GetAllocator());
  return "argv " + jsonToString(doc);
}

int writeManifest(const std::string& pathText, const EditorSwitches& switches, EventLog& log) {
  sleepMs(switches.manifestDelayMs);
  if (switches.manifestExit) {
    log.write("manifest exit " + std::to_string(*switches.manifestExit));
    return *switches.manifestExit;
  }
  try {
    // The bridge accepts the manifest only when "version" is its own version
    // text and "executable_stamp" is the stamp of the editor it would start,
    // which is this very executable.
    const std::string version = switches.staleManifest ? std::string("0.0") : bridgeVersion();
    const std::string stamp = executableStamp(platformGetExePath());
    const std::string text = buildManifestText(builtInManifest(), version, stamp);
    std::string error;
    if (!writeManifestFile(utf8ToPath(pathText), text, error)) {
      complain("cannot write the manifest: " + error);
      return 1;
    }
  } catch (const std::exception& e) {
    complain(std::string("cannot write the manifest: ") + e.what());
    return 1;
  }
  log.write("wrote manifest " + pathText);
  return 0;
}

// Connections come and go on their own threads; the main thread accepts and
// watches for idleness.
struct ConnectionCount {
  std::mutex mutex;
  uint64_t open = 0;
  std::chrono::steady_clock::time_point idleSince = std::chrono::steady_clock::now();

  // With VEMO_EDITOR_EXIT_WHEN_IDLE_MS: how long accept may wait before
  // idleness must be checked again, or nothing when it is time to exit.
  std::optional<int> waitBeforeIdleCheck(uint32_t idleLimitMs) {
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t idleFor =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - idleSince).count();
    const int64_t limit = idleLimitMs;
    if (open == 0 && idleFor >= limit) return std::nullopt;
    // Bounded so that a limit of days still fits the system's wait argument.
    return static_cast<int>(std::min<int64_t>(open == 0 ? limit - idleFor : limit, 3600000));
  }
};

int serve(const EditorSwitches& switches, EventLog& log) {
  sleepMs(switches.startDelayMs);
  const std::string endpoint = resolveEndpoint();
  if (endpoint.empty()) {
    complain("cannot determine the endpoint");
    return 1;
  }
  const std::optional<MCPManifest> manifest = parseManifest(builtInManifest());
  if (!manifest) {
    complain("the built-in manifest is not valid");
    return 1;
  }
  std::string error;
  std::unique_ptr<EndpointListener> listener = EndpointListener::open(endpoint, log, error);
  if (!listener) {
    complain("cannot serve " + endpoint + ": " + error);
    return 1;
  }
  log.write("listening " + endpoint);

  DocumentStore documents;
  EditorContext context{switches, log, *manifest, documents};
  ConnectionCount connections;
  uint64_t numbered = 0;
  for (;;) {
    int timeoutMs = -1;
    if (switches.exitWhenIdleMs) {
      const std::optional<int> wait = connections.waitBeforeIdleCheck(*switches.exitWhenIdleMs);
      if (!wait) {
        // A bridge may have connected in this very moment. Hide the
        // endpoint first, so that no one else can, then serve whoever is
        // already waiting to the end: exiting under their feet would look
        // to them like a crash.
        listener->stopNewConnections();
        while (std::unique_ptr<IByteStream> late = listener->accept(0)) serveConnection(*late, context, ++numbered);
        log.write("idle exit");
        listener->withdraw();
        exitNow(0);  // no connection thread is left; nothing else to wind down
      }
      timeoutMs = *wait;
    }
    std::unique_ptr<IByteStream> stream = listener->accept(timeoutMs);
    if (!stream) continue;
    {
      std::lock_guard<std::mutex> lock(connections.mutex);
      ++connections.open;
    }
    const uint64_t number = ++numbered;
    // Shared, so that the stream can still be closed here when no thread
    // could be made for it.
    std::shared_ptr<IByteStream> served = std::move(stream);
    const auto connectionEnded = [&connections] {
      std::lock_guard<std::mutex> lock(connections.mutex);
      --connections.open;
      connections.idleSince = std::chrono::steady_clock::now();
    };
    try {
      std::thread([&context, connectionEnded, number, served] {
        try {
          serveConnection(*served, context, number);
        } catch (const std::exception& e) {
          // Out of memory, most likely: lose this connection, not the editor.
          context.log.write("connection " + std::to_string(number) + " error " + sanitizeUtf8(e.what()));
          served->close();
        }
        connectionEnded();
      }).detach();
    } catch (const std::exception& e) {
      // No thread to be had (out of threads or memory): lose this
      // connection, keep serving the others and the ones to come.
      log.write("connection " + std::to_string(number) + " error " + sanitizeUtf8(e.what()));
      served->close();
      connectionEnded();
    }
  }
}

}  // namespace

int editorMain(int argc, char** argv) {
  prepareProcess();
  // Both as UTF-8 on every platform (on Windows from their UTF-16 forms), so
  // what the bridge passed on comes back intact whatever the code page.
  const std::vector<std::string> args = programArguments(argc, argv);
  std::vector<std::string> warnings;
  const EditorSwitches switches = readSwitches([](const char* name) { return environmentValue(name); }, warnings);
  EventLog log(switches.logFile.empty() ? std::filesystem::path() : utf8ToPath(switches.logFile));
  log.write("pid " + std::to_string(currentProcessId()));
  log.write(argvLine(args));
  for (const std::string& warning : warnings) complain(warning);

  if (!args.empty() && args[0] == "--write-mcp-manifest") {
    if (args.size() != 2 || args[1].empty()) {
      complain("usage: vemo --write-mcp-manifest PATH");
      return 2;
    }
    return writeManifest(args[1], switches, log);
  }
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::printf(
        "usage: vemo [--write-mcp-manifest PATH]\n"
        "The reference editor for vemo-mcp %s; see docs/editor-protocol.md.\n",
        bridgeVersion().c_str());
    return 0;
  }
  return serve(switches, log);
}

}  // namespace vemo::editor

int main(int argc, char** argv) {
  try {
    return vemo::editor::editorMain(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vemo: %s\n", e.what());
    return 1;
  }
}
