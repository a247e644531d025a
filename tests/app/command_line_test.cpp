// The command line: what is recognised, what is forwarded, and the texts and
// exit statuses of the real program for "--help" and "--version".

#include "app/command_line.h"

#include "platform/paths.h"
#include "support/files.h"
#include "support/platform.h"
#include "support/scratch_dir.h"
#include "support/run_program.h"
#include "support/stream_capture.h"
#include "vemo_version.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vemo {
namespace {

// One row per command line: arguments are the raw bytes after the program name, args the list
// expected to be forwarded. The help, version and noStart fields have no default, so every row
// must give them; doctor defaults to false, so only the rows about it list it.
struct ParseCase {
  std::vector<const char*> arguments;  // after the program name
  std::vector<std::string> args;
  bool help, version, noStart;
  bool doctor = false;
};

// Matching is exact and case-sensitive, so "--Help", "--no-start=1" and "--Doctor" set nothing.
// Repeats are harmless. Recognised options are still forwarded in args, and the arguments are
// cleaned before they are compared: "-\xFF-version" counts as "--version".
TEST(ParseCommandLine, RecognisesFourExactOptionsAndForwardsEverything) {
  const ParseCase cases[] = {
      {{}, {}, false, false, false},
      {{"--version", "--help"}, {"--version", "--help"}, true, true, false},
      {{"-h"}, {"-h"}, true, false, false},
      {{"--Help"}, {"--Help"}, false, false, false},
      {{"--no-start=1"}, {"--no-start=1"}, false, false, false},
      {{"--profile"}, {"--profile"}, false, false, false},
      {{"--assistant", "claude", "--no-start"}, {"--assistant", "claude", "--no-start"}, false, false, true},
      {{"--no-start", "--no-start", "--profile", "huge"},
       {"--no-start", "--no-start", "--profile", "huge"},
       false,
       false,
       true},
      {{"\xE9"}, {""}, false, false, false},                   // Latin-1: its byte is dropped
      {{"\xC3\xA9"}, {"\xC3\xA9"}, false, false, false},       // UTF-8 stays whole
      {{"-\xFF-version"}, {"--version"}, false, true, false},  // compared after cleaning
      {{"--doctor"}, {"--doctor"}, false, false, false, true},
      {{"--Doctor", "--doctor=1"}, {"--Doctor", "--doctor=1"}, false, false, false, false},
  };
  for (const ParseCase& c : cases) {
    // The program name is put in front here, so the rows list only what follows it; the count
    // passed on includes it.
    std::vector<const char*> argv{"vemo-mcp"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const CommandLineOptions options = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    // Names a failing row by its first expected argument; the row with no arguments shows
    // "(none)", and the Latin-1 row shows an empty label.
    const std::string label = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(options.args, c.args) << label;
    EXPECT_EQ(options.help, c.help) << label;
    EXPECT_EQ(options.version, c.version) << label;
    EXPECT_EQ(options.noStart, c.noStart) << label;
    EXPECT_EQ(options.doctor, c.doctor) << label;
  }
}

// The comparison is exact: any change to the wording or spacing of the usage text must be made
// here too. "--help" and "-h" are not listed in it.
TEST(UsageText, NamesEveryOptionButTheShortHelp) {
  EXPECT_EQ(usageText(),
            "Usage: vemo-mcp [--profile core|full] [--assistant <id>] [--no-start]\n"
            "MCP server (stdio) for Vemora. Relays to the running VEMO,\n"
            "starting it unless --no-start is given.\n"
            "\n"
            "  --doctor    check the set-up and say whether it is ready; changes nothing\n"
            "  --version   print the version and exit\n");
}

// Runs the real vemo-mcp beside this test with `arguments`; returns its
// standard output and sets `status`.
std::string runProgram(const std::string& arguments, int& status, const std::string& environment = "") {
  // The suffix lets the same path name the program where executables carry an extension.
  return testing::runProgramOutput(platformGetExePath().parent_path() / ("vemo-mcp" + testing::executableSuffix()),
                                   arguments, status, environment);
}

// When help and version are both asked for, only the usage text is printed, in either order. With
// "--doctor", the output is only the help or version text, and the status is 0 in every case.
TEST(Program, AnswersHelpAndVersionOnStandardOutput) {
  const std::string usage = usageText();
  struct Case {
    const char* arguments;
    std::string output;
  } cases[] = {
      {"--help", usage},
      {"-h", usage},
      {"--version --help", usage},
      {"--version", "vemo-mcp " VEMO_VERSION_TEXT "\n"},
      {"--profile full --version", "vemo-mcp " VEMO_VERSION_TEXT "\n"},
      // The usage text stays as it is, and both answers come before the check.
      {"--doctor --help", usage},
      {"--doctor --version", "vemo-mcp " VEMO_VERSION_TEXT "\n"},
  };
  for (const Case& c : cases) {
    int status = -1;
    EXPECT_EQ(runProgram(c.arguments, status), c.output) << c.arguments;
    EXPECT_EQ(status, 0) << c.arguments;
  }
}

}  // namespace
}  // namespace vemo
