// The command line of vemo-mcp. Only four options mean something to the
// program itself; every argument also travels to the editor in the hello.
#pragma once

#include <string>
#include <vector>

namespace vemo {

struct CommandLineOptions {
  std::vector<std::string> args;  // every argument after the program name, UTF-8-cleaned, in order
  bool noStart = false;           // "--no-start"
  bool help = false;              // "--help" or "-h"
  bool version = false;           // "--version"
  bool doctor = false;            // "--doctor": check the set-up instead of serving
};

// Never fails: unknown, repeated or incomplete options are simply kept.
// `arguments` are those after the program name, as the system handed them
// over (programArguments); each is cleaned with sanitizeUtf8 first.
CommandLineOptions parseCommandLine(const std::vector<std::string>& arguments);
// The same for argv's narrow arguments as they stand.
CommandLineOptions parseCommandLine(int argc, const char* const* argv);

// The three-line usage text printed for "--help".
std::string usageText();

}  // namespace vemo
