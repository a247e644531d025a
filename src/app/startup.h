// The start-up sequence of vemo-mcp: options, endpoint, executable path,
// manifest, hello, host, event loop.
#pragma once

#include <filesystem>

namespace vemo {

// Runs the program. Returns the exit status for the paths that end normally
// ("--help", "--version", start-up failures); after the event loop it ends
// the process itself with a quick exit.
int runVemoMcp(int argc, char** argv);

// Runs first, before anything can open a file or write a diagnostic: on
// POSIX, standard descriptors that were closed are opened on /dev/null (read
// only, so a reply to a closed standard output still fails as before), and
// SIGCHLD and SIGPIPE get the dispositions the bridge relies on, whatever
// was inherited.
void prepareProcess();

// The program name as invoked, as a path in the file system's code page: the
// fallback for the executable path.
std::filesystem::path programNameAsPath(const char* argument);

}  // namespace vemo
