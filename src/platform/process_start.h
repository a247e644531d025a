// What a process needs from its system before it does anything else: the
// state it inherited made what the program relies on, and its own name as
// the file system spells it.
#pragma once

#include <filesystem>

namespace vemo {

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
