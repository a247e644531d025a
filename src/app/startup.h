// The start-up sequence of vemo-mcp: options, endpoint, executable path,
// manifest, hello, host, event loop.
#pragma once

namespace vemo {

// Runs the program. Returns the exit status for the paths that end normally
// ("--help", "--version", start-up failures); after the event loop it ends
// the process itself with a quick exit.
int runVemoMcp(int argc, char** argv);

}  // namespace vemo
