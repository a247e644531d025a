// docs/architecture.md names files and functions so that a reader can find
// them; this keeps every such name true. Each text in backticks outside code
// blocks is either a path (it holds a '/' or ends in a file extension), which
// must exist in the source tree, or a name (an identifier, possibly qualified
// with "::"), each part of which must occur as a word in src/ or tools/.
// Anything else in backticks is refused, so that a misspelt name cannot pass
// as prose: write method names and options in double quotes.
#include <gtest/gtest.h>

#include "support/files.h"

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vemo {
namespace {

std::filesystem::path sourceDir() { return VEMO_SOURCE_DIR; }

using testing::readFile;

// Every identifier-like word of the code under src/ and tools/.
std::set<std::string> codeWords() {
  static const std::regex word(R"([A-Za-z_][A-Za-z0-9_]*)");
  std::set<std::string> words;
  for (const char* folder : {"src", "tools"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sourceDir() / folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string text = readFile(entry.path());
      for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
        words.insert(it->str());
      }
    }
  }
  return words;
}

// The texts in backticks of a markdown document, fenced blocks left out.
std::vector<std::string> backticked(const std::string& markdown) {
  std::vector<std::string> spans;
  std::istringstream lines(markdown);
  std::string line;
  bool fenced = false;
  while (std::getline(lines, line)) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    // A span may not cross a line: the document keeps each name on one.
    for (size_t open = line.find('`'); open != std::string::npos;) {
      const size_t close = line.find('`', open + 1);
      if (close == std::string::npos) break;
      spans.push_back(line.substr(open + 1, close - open - 1));
      open = line.find('`', close + 1);
    }
  }
  return spans;
}

// The names of `markdown` that do not hold, each with why.
std::vector<std::string> falseNames(const std::string& markdown, const std::set<std::string>& words) {
  static const std::regex path(R"([A-Za-z0-9_.\-/]+)");
  static const std::regex extension(R"(.*\.(cpp|h|def|md|sh|txt|in|cmake|rc|json)$)");
  static const std::regex name(R"([A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*)");
  std::vector<std::string> problems;
  for (const std::string& span : backticked(markdown)) {
    if (std::regex_match(span, path) && (span.find('/') != std::string::npos || std::regex_match(span, extension))) {
      if (!std::filesystem::exists(sourceDir() / span)) problems.push_back("no such file: " + span);
    } else if (std::regex_match(span, name)) {
      for (size_t start = 0; start <= span.size();) {
        size_t end = span.find("::", start);
        if (end == std::string::npos) end = span.size();
        const std::string part = span.substr(start, end - start);
        if (words.count(part) == 0) problems.push_back("not in src/ or tools/: " + part + " (in " + span + ")");
        start = end + 2;
      }
    } else {
      problems.push_back("neither a path nor a name: " + span);
    }
  }
  return problems;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(ArchitecturePage, EveryFileAndFunctionItNamesExists) {
  const std::string page = readFile(sourceDir() / "docs" / "architecture.md");
  ASSERT_FALSE(page.empty());
  EXPECT_GT(backticked(page).size(), 50u);
  const std::vector<std::string> problems = falseNames(page, codeWords());
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST(ArchitecturePage, TheCheckCatchesAGoneFileAGoneNameAndAnythingElse) {
  const std::set<std::string> words = {"MCPBridgeHost", "loop"};
  const std::string page =
      "`src/host/bridge_host.cpp` `MCPBridgeHost::loop` `src/host/gone.cpp` `gone.h` `MCPBridgeHost::gone` "
      "`tools/call`\n```\n`inFence`\n```\n`--no-start`\n";
  EXPECT_EQ(joined(falseNames(page, words)),
            "no such file: src/host/gone.cpp\n"
            "no such file: gone.h\n"
            "not in src/ or tools/: gone (in MCPBridgeHost::gone)\n"
            "no such file: tools/call\n"
            "neither a path nor a name: --no-start\n");
}

}  // namespace
}  // namespace vemo
