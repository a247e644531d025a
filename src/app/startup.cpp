// The entry sequence of vemo-mcp. The order matters: nothing that can fail
// for the user's environment runs before "--help" and "--version" are
// answered, "--doctor" is answered before anything could change, and the
// editor is contacted here only to rewrite the manifest.

#include "app/startup.h"

#include "app/command_line.h"
#include "app/doctor.h"
#include "app/endpoint.h"
#include "bridge/hello.h"
#include "host/bridge_host.h"
#include "host/channels.h"
#include "json/json.h"
#include "manifest/freshness.h"
#include "platform/com.h"
#include "platform/diagnostics.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/process_start.h"
#include "version/version.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace vemo {

namespace {

int startAndRun(int argc, char** argv) {
  prepareProcess();
  installDefaultLogger();
  const ComApartmentGuard com;
  CommandLineOptions options = parseCommandLine(programArguments(argc, argv));
  // Whatever becomes of these two texts (a reader that went away), the
  // answer to "--help" and "--version" is status 0: their writes are not
  // checked, where fmt::print would throw.
  if (options.help) {
    const std::string usage = usageText();
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("vemo-mcp %s\n", bridgeVersion().c_str());
    return 0;
  }
  if (options.doctor) return runDoctor(argc > 0 ? argv[0] : nullptr, options);
  std::string endpoint = resolveEndpoint();
  if (endpoint.empty()) {
    reportError("cannot determine the endpoint");
    return 1;
  }
  try {
    initExecutablePath(programNameAsPath(argc > 0 ? argv[0] : nullptr));
  } catch (const std::exception& e) {
    reportError(fmt::format("cannot determine the executable path: {}", sanitizeUtf8(e.what())));
    return 1;
  }
  std::optional<MCPManifest> manifest = ensureManifest(!options.noStart);
  std::string hello = buildHello(options.args);
  // Never destroyed: the process ends by quick exit below. The loop itself
  // runs on this thread, but on Windows the standard-input reader and the
  // standard-output writer may still be blocked on the assistant's host.
  auto* host = new MCPBridgeHost(std::move(hello), std::move(manifest), std::move(endpoint), !options.noStart);
  const int status = host->run();
  // Unwinding could only wait on those threads or on peers that may never
  // answer; everything left is the operating system's to reclaim.
  std::fflush(stdout);
  restoreChannels();
  std::_Exit(status);
}

}  // namespace

int runVemoMcp(int argc, char** argv) {
  try {
    return startAndRun(argc, argv);
  } catch (const std::exception& e) {
    reportError(fmt::format("unexpected error: {}", sanitizeUtf8(e.what())));
  } catch (...) {
    reportError("unexpected error: unknown exception");
  }
  return 1;
}

}  // namespace vemo
