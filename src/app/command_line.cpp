// Parsing of the command line and the usage text.

#include "app/command_line.h"

#include "json/json.h"

#include <fmt/format.h>

#include <string_view>

namespace vemo {

// Options are matched exactly and case-sensitively against the cleaned text. A repeated option
// just sets its flag again. Any other argument, including a value such as the one after
// "--profile", leaves every flag as it is.
CommandLineOptions parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLineOptions options;
  for (const std::string& given : arguments) {
    std::string argument = sanitizeUtf8(given);
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "--doctor") {
      options.doctor = true;
    } else if (argument == "--no-start") {
      options.noStart = true;
    }
    // Every argument, recognised or not, is kept in order, so the hello carries the whole command
    // line. runDoctor removes "--doctor" itself before building its hello.
    options.args.push_back(std::move(argument));
  }
  return options;
}

CommandLineOptions parseCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int index = 1; index < argc; ++index) {
    // Index 0 is the program name and is skipped. Null entries are dropped rather than turned into
    // empty strings.
    if (argv[index] != nullptr) arguments.emplace_back(argv[index]);
  }
  return parseCommandLine(arguments);
}

std::string usageText() {
  // The option spellings go in as named arguments, so each one is written once. Nothing in this
  // file parses the values of "--profile" or "--assistant".
  return fmt::format(
      "Usage: vemo-mcp [{profile} core|full] [{assistant} <id>] [{noStart}]\n"
      "MCP server (stdio) for Vemora. Relays to the running VEMO,\n"
      "starting it unless {noStart} is given.\n"
      "\n"
      "  {doctor}    check the set-up and say whether it is ready; changes nothing\n"
      "  {version}   print the version and exit\n",
      fmt::arg("profile", "--profile"), fmt::arg("assistant", "--assistant"), fmt::arg("noStart", "--no-start"),
      fmt::arg("doctor", "--doctor"), fmt::arg("version", "--version"));
}

}  // namespace vemo
