// The command line: what is recognised, what is forwarded, and the texts and
// exit statuses of the real program for "--help" and "--version".

#include "app/command_line.h"

#include "platform/paths.h"
#include "support/files.h"
#include "support/platform.h"
#include "support/scratch_dir.h"
#include "support/stream_capture.h"
#include "vemo_version.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vemo {
namespace {

struct ParseCase {
  std::vector<const char*> arguments;  // after the program name
  std::vector<std::string> args;
  bool help, version, noStart;
  bool doctor = false;
};

TEST(ParseCommandLine, RecognisesFourExactOptionsAndForwardsEverything) {
  const ParseCase cases[] = {
      {{}, {}, false, false, false},
      {{"--version", "--help"}, {"--version", "--help"}, true, true, false},
      {{"-h"}, {"-h"}, true, false, false},
      {{"--Help"}, {"--Help"}, false, false, false},
      {{"--no-start=1"}, {"--no-start=1"}, false, false, false},
      {{"--profile"}, {"--profile"}, false, false, false},
      {{"--assistant", "claude", "--no-start"}, {"--assistant", "claude", "--no-start"}, false, false, true},
      {{"--no-start", "--no-start", "--profile", "huge"}, {"--no-start", "--no-start", "--profile", "huge"}, false,
       false, true},
      {{"\xE9"}, {""}, false, false, false},                  // Latin-1: its byte is dropped
      {{"\xC3\xA9"}, {"\xC3\xA9"}, false, false, false},      // UTF-8 stays whole
      {{"-\xFF-version"}, {"--version"}, false, true, false},  // compared after cleaning
      {{"--doctor"}, {"--doctor"}, false, false, false, true},
      {{"--Doctor", "--doctor=1"}, {"--Doctor", "--doctor=1"}, false, false, false, false},
  };
  for (const ParseCase& c : cases) {
    std::vector<const char*> argv{"vemo-mcp"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const CommandLineOptions options = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    const std::string label = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(options.args, c.args) << label;
    EXPECT_EQ(options.help, c.help) << label;
    EXPECT_EQ(options.version, c.version) << label;
    EXPECT_EQ(options.noStart, c.noStart) << label;
    EXPECT_EQ(options.doctor, c.doctor) << label;
  }
}

TEST(UsageText, NamesEveryOptionButTheShortHelp) {
  EXPECT_EQ(usageText(),
            "Usage: vemo-mcp [--profile core|full] [--assistant <id>] [--no-start]\n"
            "MCP server (stdio) for Vemora. Relays to the running VEMO,\n"
            "starting it unless --no-start is given.\n");
}

// Runs the real vemo-mcp beside this test with `arguments`; returns its
// standard output and sets `status`.
std::string runProgram(const std::string& arguments, int& status,
                       [[maybe_unused]] const std::string& environment = "") {
#ifdef _WIN32
  const std::string command = fmt::format("\"{}\" {} <NUL 2>NUL",
                                          (platformGetExePath().parent_path() / "vemo-mcp.exe").string(), arguments);
  std::FILE* pipe = ::_popen(command.c_str(), "rb");
#else
  const std::string command = environment + " '" + (platformGetExePath().parent_path() / "vemo-mcp").string() +
                              "' " + arguments + " </dev/null 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
#endif
  std::string output;
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
#ifdef _WIN32
  status = ::_pclose(pipe);
  // The C runtime's text mode writes "\r\n" on Windows.
  for (std::size_t at; (at = output.find("\r\n")) != std::string::npos;) output.erase(at, 1);
#else
  const int raw = ::pclose(pipe);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  return output;
}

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

#ifndef _WIN32
TEST(Program, EndsWithStatusZeroWhenStandardInputEnds) {
  testing::ScratchDir dir;
  int status = -1;
  const std::string environment =
      "VEMO_MCP_ENDPOINT='" + (dir / "none.sock").string() + "' XDG_DATA_HOME='" + dir.path().string() + "'";
  EXPECT_EQ(runProgram("--no-start", status, environment), "");
  EXPECT_EQ(status, 0);
}
#endif

}  // namespace
}  // namespace vemo
