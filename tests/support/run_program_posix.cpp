/*
 * Runs a command line through popen's shell, collects all of its standard output and turns the
 * wait status into an exit code.
 */
#include <sys/wait.h>

#include <cstdio>

#include "support/run_program.h"

namespace vemo::testing {

std::string runProgramOutput(const std::filesystem::path& program, const std::string& arguments, int& status,
                             const std::string& environment) {
  // Assignments put first apply to this command only; the arguments go in as shell text.
  const std::string command = environment + " '" + program.string() + "' " + arguments + " </dev/null 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  // When popen fails, status is left untouched.
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int raw = ::pclose(pipe);
  // A child ended by a signal reports -1 instead of an exit code.
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

std::string executableSuffix() { return ""; }

}  // namespace vemo::testing
