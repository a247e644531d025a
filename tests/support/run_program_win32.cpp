/*
 * Windows version: runs the command through _popen in binary mode, reads all of its output, and
 * turns CR LF into LF so tests compare the same text as on POSIX.
 */
#include <cstdio>

#include "support/run_program.h"

namespace vemo::testing {

std::string runProgramOutput(const std::filesystem::path& program, const std::string& arguments, int& status,
                             const std::string&) {
  std::string command = "\"";
  command.append(program.string()).append("\" ").append(arguments).append(" <NUL 2>NUL");
  std::FILE* pipe = ::_popen(command.c_str(), "rb");
  std::string output;
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  // The value _pclose returns is taken as the status as is.
  status = ::_pclose(pipe);
  // The C runtime's text mode writes "\r\n" on Windows.
  for (std::size_t at; (at = output.find("\r\n")) != std::string::npos;) output.erase(at, 1);
  // Each search starts again at the beginning, so a run of CRs before a LF all go: "a\r\r\n" ends
  // as "a\n".
  return output;
}

std::string executableSuffix() { return ".exe"; }

}  // namespace vemo::testing
