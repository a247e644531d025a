// Runs a program to its end through the C run-time's pipe, as a shell would,
// for tests of a real program's output and exit status.
#pragma once

#include <filesystem>
#include <string>

namespace vemo::testing {

// Runs `program` with `arguments` (command-line text), standard input empty
// and standard error discarded; returns its standard output with line ends as
// "\n" and sets `status` to its exit status. `environment` ("NAME='value' ...")
// is put before the command where the shell takes it (POSIX only).
std::string runProgramOutput(const std::filesystem::path& program, const std::string& arguments, int& status,
                             const std::string& environment = "");

// ".exe" on Windows, nothing elsewhere.
std::string executableSuffix();

}  // namespace vemo::testing
