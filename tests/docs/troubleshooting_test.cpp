// The troubleshooting tables of README.md and of the zip's README.txt name
// every text the program can show a person, and nothing it no longer shows.
//
// A text counts when it is a string literal in src/ that directly follows one
// of kMarkers (or is the format string of the fmt::format that does), or
// reaches a marker through a variable or a function of the same file (see
// FileDiagnostics). A new way of showing a text to a person gets its marker
// here; a new text gets its row in both tables (README.txt only when Windows
// can print it: texts of *_posix.cpp files are Linux's own).
//
// A row matches a text when the text, each "{...}" standing for any run of
// characters, occurs in it: the row `cannot connect: VEMO is not listening
// on … (error N)` matches both "cannot connect: {}" and "VEMO is not
// listening on {} (error {})".
#include <gtest/gtest.h>

#include "support/files.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace vemo {
namespace {

const char* const kMarkers[] = {
    R"(reportError\()",         // standard error: "vemo-mcp: <text>"
    R"(debugOutput\()",         // the second log: syslog on POSIX, the debugger output on Windows
    R"(\berror =)",             // a reason handed up, shown after "cannot connect: ", "starting VEMO (", ...
    R"(\bdiagnostic =)",        // the manifest's state, reported at start-up
    R"(std::runtime_error\()",  // a reason thrown, shown after "failed to read manifest: ", ...
    R"(onConnectFailed\()",     // the tool reply when VEMO cannot be reached
    R"(Message =)",             // the bridge's other tool replies
    // The set-up check: why it is not ready ("ready: no: <text>"), and what
    // it found in the way (its warning, its reasons' details).
    R"(\bfound\.(?:push|emplace)_back\()",
    R"(\b(?:endpointProblem|displayProblem|listenerDetail) =)",
};

const std::string kLiterals = R"(((?:"(?:[^"\\]|\\.)*"\s*)+))";

struct Diagnostic {
  std::string text;  // as in the source, placeholders included
  std::string file;  // relative to the source tree
};

struct Row {
  std::string text;  // as in the document, "…" for a placeholder
  std::string line;  // the document's whole line, for messages
};

std::filesystem::path sourceDir() { return VEMO_SOURCE_DIR; }

using testing::readFile;

struct Statement {
  std::string text;
  int depth = 0;  // how many braces are open around it
};

// The code split into statements (at ';', '{' and '}' outside literals),
// comments dropped, literals kept whole.
std::vector<Statement> statements(const std::string& code) {
  std::vector<Statement> result(1);
  int depth = 0;
  for (size_t i = 0; i < code.size();) {
    if (code.compare(i, 2, "//") == 0) {
      i = code.find('\n', i);
      if (i == std::string::npos) break;
    } else if (code.compare(i, 2, "/*") == 0) {
      i = code.find("*/", i);
      if (i == std::string::npos) break;
      i += 2;
    } else if (code.compare(i, 2, "R\"") == 0) {
      // A raw literal is never a diagnostic here; skip it whole.
      const size_t open = code.find('(', i);
      const std::string close = fmt::format("){}\"", code.substr(i + 2, open - i - 2));
      i = code.find(close, open);
      if (i == std::string::npos) break;
      i += close.size();
    } else if (code[i] == '"' ||
               (code[i] == '\'' && i + 2 < code.size() && (code[i + 2] == '\'' || code[i + 1] == '\\'))) {
      const char quote = code[i];
      size_t end = i + 1;
      while (end < code.size() && code[end] != quote) end += code[end] == '\\' ? 2 : 1;
      result.back().text += code.substr(i, end + 1 - i);
      i = end + 1;
    } else if (code[i] == ';' || code[i] == '{' || code[i] == '}') {
      depth += code[i] == '{' ? 1 : code[i] == '}' ? -1 : 0;
      result.push_back({{}, depth});
      ++i;
    } else {
      result.back().text += code[i++];
    }
  }
  return result;
}

// The text of adjacent literals ("a" "b"), escapes resolved.
std::string literalText(const std::string& literals) {
  std::string text;
  bool inside = false;
  for (size_t i = 0; i < literals.size(); ++i) {
    if (literals[i] == '"') {
      inside = !inside;
    } else if (inside && literals[i] == '\\' && i + 1 < literals.size()) {
      text += literals[++i];
    } else if (inside) {
      text += literals[i];
    }
  }
  return text;
}

// The literals that directly follow `lead`, with or without fmt::format
// around them, and the system failures formatted there.
struct LeadPatterns {
  std::regex lead;
  std::regex direct;         // lead("…") or lead(fmt::format("…", …))
  std::regex systemFailure;  // lead(formatLastError("…")): "… failed (error N)"
};

LeadPatterns leadPatterns(const std::string& lead) {
  return {std::regex(lead), std::regex(fmt::format(R"({}\s*(?:fmt::format\(\s*)?{})", lead, kLiterals)),
          std::regex(fmt::format(R"({}\s*(?:formatLastError|formatSystemFailure)\(\s*{})", lead, kLiterals))};
}

const std::vector<LeadPatterns>& markerPatterns() {
  static const std::vector<LeadPatterns> patterns = [] {
    std::vector<LeadPatterns> result;
    for (const char* marker : kMarkers) result.push_back(leadPatterns(marker));
    return result;
  }();
  return patterns;
}

// The texts of one file. Besides the literals at a marker, a text is
// followed through the names the marked expression uses, within the file:
// a variable to the assignments before it (`std::string text =
// fmt::format("…"); debugOutput(text);`), a function to its returns
// (`error = cannotStart(errno);`), and on from there, a few steps deep.
class FileDiagnostics {
 public:
  FileDiagnostics(const std::string& code, std::string file) : statements_(statements(code)), file_(std::move(file)) {}

  std::vector<Diagnostic> collect() {
    for (size_t i = 0; i < statements_.size(); ++i) {
      const std::string& text = statements_[i].text;
      for (const LeadPatterns& patterns : markerPatterns()) {
        std::smatch marker;
        if (!std::regex_search(text, marker, patterns.lead)) continue;
        addTexts(text, patterns);
        follow(i, marker.suffix(), 0);
      }
    }
    return std::move(found_);
  }

 private:
  static constexpr int kMaxSteps = 3;

  void addTexts(const std::string& statement, const LeadPatterns& patterns) {
    static const std::regex format(fmt::format(R"(fmt::format\(\s*{})", kLiterals));
    for (std::sregex_iterator m(statement.begin(), statement.end(), patterns.direct), end; m != end; ++m) {
      found_.push_back({literalText((*m)[1]), file_});
    }
    // The one home of that wording: src/platform/system_failure.cpp.
    for (std::sregex_iterator m(statement.begin(), statement.end(), patterns.systemFailure), end; m != end; ++m) {
      found_.push_back({literalText((*m)[1]) + " failed (error {})", file_});
    }
    // Each branch of a choice between texts: reportError(a ? fmt::format("…") : fmt::format("…")).
    for (std::sregex_iterator m(statement.begin(), statement.end(), format), end; m != end; ++m) {
      found_.push_back({literalText((*m)[1]), file_});
    }
  }

  // The text shown is all of `expression`, when that is a variable (a
  // member too) or a call of a function. A name among a format's arguments
  // is not followed: those are mostly values (paths, numbers), which the
  // rows spell with placeholders.
  void follow(size_t at, const std::string& expression, int steps) {
    if (steps == kMaxSteps) return;
    static const std::regex variable(R"(^\s*(?:\w+(?:\.|->))*([A-Za-z_]\w*)\s*(?:\)|$))");
    static const std::regex call(R"(^\s*(?:\w+(?:\.|->))*([A-Za-z_]\w*)\s*\()");
    std::smatch m;
    if (std::regex_search(expression, m, variable)) {
      followVariable(at, m[1], steps);
    } else if (std::regex_search(expression, m, call)) {
      followFunction(m[1], steps);
    }
  }

  // The assignments to `variable` (a member too) before statement `at`.
  void followVariable(size_t at, const std::string& variable, int steps) {
    const LeadPatterns assigned = leadPatterns(fmt::format(R"((?:^|[^\w:]){}\s*\+?=(?!=))", variable));
    for (size_t i = 0; i < at; ++i) {
      std::smatch m;
      if (!std::regex_search(statements_[i].text, m, assigned.lead)) continue;
      addTexts(statements_[i].text, assigned);
      follow(i, m.suffix(), steps + 1);
    }
  }

  // The returns of the function of that name defined in this file.
  void followFunction(const std::string& function, int steps) {
    const std::regex signature(fmt::format(R"(\b{}\s*\([^;]*\)\s*(const\s*)?$)", function));
    static const LeadPatterns returned = leadPatterns(R"(\breturn\b)");
    for (size_t i = 0; i + 1 < statements_.size(); ++i) {
      const int depth = statements_[i].depth;
      if (statements_[i + 1].depth <= depth || !std::regex_search(statements_[i].text, signature)) continue;
      for (size_t j = i + 1; j < statements_.size() && statements_[j].depth > depth; ++j) {
        std::smatch m;
        if (!std::regex_search(statements_[j].text, m, returned.lead)) continue;
        addTexts(statements_[j].text, returned);
        follow(j, m.suffix(), steps + 1);
      }
    }
  }

  std::vector<Statement> statements_;
  std::string file_;
  std::vector<Diagnostic> found_;
};

std::vector<Diagnostic> diagnosticsIn(const std::string& code, const std::string& file) {
  return FileDiagnostics(code, file).collect();
}

const std::vector<Diagnostic>& sourceDiagnostics() {
  static const std::vector<Diagnostic> all = [] {
    std::vector<Diagnostic> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sourceDir() / "src")) {
      const auto extension = entry.path().extension();
      if (extension != ".cpp" && extension != ".h") continue;
      const std::string file = entry.path().lexically_relative(sourceDir()).generic_string();
      for (Diagnostic& d : diagnosticsIn(readFile(entry.path()), file)) found.push_back(std::move(d));
    }
    std::sort(found.begin(), found.end(), [](const Diagnostic& a, const Diagnostic& b) { return a.text < b.text; });
    found.erase(
        std::unique(found.begin(), found.end(),
                    [](const Diagnostic& a, const Diagnostic& b) { return a.text == b.text && a.file == b.file; }),
        found.end());
    return found;
  }();
  return all;
}

bool linuxOnly(const Diagnostic& d) { return d.file.ends_with("_posix.cpp"); }

// The text as a pattern: "{...}" stands for any run of characters.
std::regex pattern(const std::string& text) {
  static const std::string special = R"(\^$.|?*+()[]{}/)";
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "{{") == 0 || text.compare(i, 2, "}}") == 0) {
      result += '\\';
      result += text[i++];
    } else if (text[i] == '{') {
      i = text.find('}', i);
      result += ".+";
    } else {
      if (special.find(text[i]) != std::string::npos) result += '\\';
      result += text[i];
    }
  }
  return std::regex(result);
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// README.md: the texts in backticks in the first column of every table
// under "### Troubleshooting" (header rows aside).
std::vector<Row> markdownRows(const std::string& document) {
  const std::vector<std::string> lines = splitLines(document);
  std::vector<Row> rows;
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.starts_with("#")) inSection = line == "### Troubleshooting";
    if (!inSection || !line.starts_with("| ") || line.starts_with("|---")) continue;
    if (i + 1 < lines.size() && lines[i + 1].starts_with("|---")) continue;
    const std::string first = line.substr(1, line.find(" | ") - 1);
    const std::regex span("`([^`]+)`");
    for (std::sregex_iterator m(first.begin(), first.end(), span), end; m != end; ++m) {
      rows.push_back({(*m)[1], line});
    }
  }
  return rows;
}

// README.txt: the texts in double quotes on the lines that start with two
// spaces and a quote, in the sections "Messages" and "Replies"; "..." there
// is the placeholder.
std::vector<Row> plainTextRows(const std::string& document) {
  std::vector<Row> rows;
  bool inSection = false;
  for (const std::string& line : splitLines(document)) {
    if (!line.empty() && line[0] != ' ') inSection = line == "Messages" || line == "Replies";
    if (!inSection || !line.starts_with("  \"")) continue;
    const std::regex quoted("\"([^\"]+)\"");
    for (std::sregex_iterator m(line.begin(), line.end(), quoted), end; m != end; ++m) {
      std::string text = (*m)[1];
      for (size_t at; (at = text.find("...")) != std::string::npos;) text.replace(at, 3, "…");
      rows.push_back({text, line});
    }
  }
  return rows;
}

struct Mismatch {
  std::vector<Diagnostic> withoutRow;
  std::vector<Row> withoutDiagnostic;
};

Mismatch compare(const std::vector<Diagnostic>& diagnostics, const std::vector<Row>& rows) {
  Mismatch mismatch;
  std::vector<bool> rowMatched(rows.size(), false);
  for (const Diagnostic& d : diagnostics) {
    const std::regex text = pattern(d.text);
    bool documented = false;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (std::regex_search(rows[i].text, text)) documented = rowMatched[i] = true;
    }
    if (!documented) mismatch.withoutRow.push_back(d);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rowMatched[i]) mismatch.withoutDiagnostic.push_back(rows[i]);
  }
  return mismatch;
}

std::string describe(const Mismatch& mismatch, const std::string& document) {
  std::string text;
  for (const Diagnostic& d : mismatch.withoutRow) {
    text += "\"" + d.text + "\" (" + d.file + ") has no row in " + document + "'s troubleshooting table\n";
  }
  for (const Row& row : mismatch.withoutDiagnostic) {
    text += "the row \"" + row.text + "\" of " + document + " names no text in src/: " + row.line + "\n";
  }
  return text;
}

TEST(TroubleshootingTables, TheSourcesShowTheTextsTheCheckExpects) {
  // The markers still find the texts: a check that finds none passes anything.
  const std::vector<Diagnostic> diagnostics = sourceDiagnostics();
  const auto has = [&](const std::string& text) {
    return std::any_of(diagnostics.begin(), diagnostics.end(), [&](const Diagnostic& d) { return d.text == text; });
  };
  for (const char* text :
       {"writing the MCP manifest", "cannot connect: {}", "OpenProcessToken failed (error {})",
        "the manifest was written by another VEMO executable", "Cannot reach VEMO: {}. Ask the user to start Vemora.",
        "COM already initialized", "cannot create the manifest lock: {}",
        "the system denies vemo-mcp access to the endpoint", "the folder '{}' does not exist"}) {
    EXPECT_TRUE(has(text)) << text;
  }
}

TEST(TroubleshootingTables, TextsAreFollowedThroughVariablesAndFunctions) {
  const std::string code = R"cpp(
    std::string why(int code) {
      if (code == 1) return "one";
      return fmt::format("code {}", code);
    }
    void show(int code, std::string& error) {
      std::string text = fmt::format("held {}", code);
      debugOutput(text);
      error = why(code);
      const std::string path = "a value, not a text";
      reportError(fmt::format("shown at {}", path));
    }
  )cpp";
  std::set<std::string> texts;
  for (const Diagnostic& d : diagnosticsIn(code, "f.cpp")) texts.insert(d.text);
  EXPECT_EQ(texts, (std::set<std::string>{"code {}", "held {}", "one", "shown at {}"}));
}

TEST(TroubleshootingTables, ReadmeHasARowForEveryTextAndATextForEveryRow) {
  const Mismatch mismatch = compare(sourceDiagnostics(), markdownRows(readFile(sourceDir() / "README.md")));
  EXPECT_TRUE(mismatch.withoutRow.empty() && mismatch.withoutDiagnostic.empty()) << describe(mismatch, "README.md");
}

TEST(TroubleshootingTables, ZipReadmeHasARowForEveryWindowsTextAndATextForEveryRow) {
  std::vector<Diagnostic> windows = sourceDiagnostics();
  std::erase_if(windows, linuxOnly);
  const Mismatch mismatch = compare(windows, plainTextRows(readFile(sourceDir() / "packaging" / "README.txt.in")));
  EXPECT_TRUE(mismatch.withoutRow.empty() && mismatch.withoutDiagnostic.empty())
      << describe(mismatch, "packaging/README.txt.in");
}

TEST(TroubleshootingTables, TheCheckCatchesARemovedRowAndARowForNothing) {
  std::string readme = readFile(sourceDir() / "README.md");
  const size_t row = readme.find("| `writing the MCP manifest` |");
  ASSERT_NE(row, std::string::npos);
  readme.erase(row, readme.find('\n', row) + 1 - row);
  readme.insert(readme.find("\n| `", readme.find("### Troubleshooting")) + 1,
                "| `no such line` | never printed | nothing |\n");
  const Mismatch mismatch = compare(sourceDiagnostics(), markdownRows(readme));
  ASSERT_EQ(mismatch.withoutRow.size(), 1u) << describe(mismatch, "the changed README.md");
  EXPECT_EQ(mismatch.withoutRow[0].text, "writing the MCP manifest");
  ASSERT_EQ(mismatch.withoutDiagnostic.size(), 1u) << describe(mismatch, "the changed README.md");
  EXPECT_EQ(mismatch.withoutDiagnostic[0].text, "no such line");

  std::string zipReadme = readFile(sourceDir() / "packaging" / "README.txt.in");
  const size_t line = zipReadme.find("  \"writing the MCP manifest\"");
  ASSERT_NE(line, std::string::npos);
  zipReadme.erase(line, zipReadme.find('\n', line) + 1 - line);
  std::vector<Diagnostic> windows = sourceDiagnostics();
  std::erase_if(windows, linuxOnly);
  const Mismatch zipMismatch = compare(windows, plainTextRows(zipReadme));
  ASSERT_EQ(zipMismatch.withoutRow.size(), 1u) << describe(zipMismatch, "the changed README.txt.in");
  EXPECT_EQ(zipMismatch.withoutRow[0].text, "writing the MCP manifest");
}

}  // namespace
}  // namespace vemo
