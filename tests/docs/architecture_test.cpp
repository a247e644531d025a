// docs/architecture.md and the README's "What is where" name files,
// functions and layers so that a reader can find them; this keeps every such
// name true against the code itself, never against its comments.
//
// Each text in backticks outside code blocks is one of:
// - a path (it holds a '/' or ends in a file extension), which must exist in
//   the source tree; in the README also a bare file name anywhere in the tree
//   (`win32.h`), a file pattern (`*_posix.cpp`) some file matches, a file
//   made from a template of the same name plus ".in", or a program the build
//   makes (`vemo.exe`);
// - a name (an identifier, possibly qualified with "::"), which the code of
//   src/ or tools/ (their tests left out) must declare: a type, function,
//   variable, member, enumerator, namespace or macro. `A::b` holds only when b
//   is declared in the body of A (or of a base of A). A name the tree does not
//   declare at all must be a system name that code uses as it writes them:
//   `poll` called as `::poll`, `std::_Exit`, a macro `SO_PEERCRED`. Comments
//   and string literals are blanked first, so a name that lives on only in a
//   comment fails. The README may also name what the
//   build's CMake files declare: a function, a target, a test;
// - in the README, an option (`--doctor`), which must be a string literal of
//   src/, or a system header (`<windows.h>`), which src/ must include.
// Anything else in backticks is refused, so that a misspelt name cannot pass
// as prose: write method names and options in double quotes.
//
// The README's map of the layers lists the folders of src/ in the order
// scripts/check_layers.sh enforces, and its table has a row for each.
#include <gtest/gtest.h>

#include "support/files.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vemo {
namespace {

std::filesystem::path sourceDir() { return VEMO_SOURCE_DIR; }

using testing::readFile;

// The text with comments, string and character literals replaced by blanks
// (line ends kept), so what is left is only what the compiler reads as code.
std::string codeOnly(const std::string& text) {
  std::string code = text;
  const auto blank = [&](size_t from, size_t to) {
    for (size_t i = from; i < to && i < code.size(); ++i)
      if (code[i] != '\n') code[i] = ' ';
  };
  const auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "//") == 0) {
      const size_t end = text.find('\n', i);
      blank(i, end == std::string::npos ? text.size() : end);
      i = end == std::string::npos ? text.size() : end;
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? text.size() : end + 2;
      blank(i, stop);
      i = stop;
    } else if (text[i] == 'R' && i + 1 < text.size() && text[i + 1] == '"' &&
               (i == 0 || !isWord(text[i - 1]) || text[i - 1] == '8' || text[i - 1] == 'u' || text[i - 1] == 'U' ||
                text[i - 1] == 'L')) {
      // R"delimiter( ... )delimiter"
      const size_t open = text.find('(', i + 2);
      if (open == std::string::npos) break;
      std::string closing(1, ')');
      closing.append(text, i + 2, open - i - 2);
      closing.push_back('"');
      const size_t end = text.find(closing, open + 1);
      const size_t stop = end == std::string::npos ? text.size() : end + closing.size();
      blank(i + 1, stop);
      i = stop;
    } else if (text[i] == '"' ||
               (text[i] == '\'' && (i == 0 || !std::isdigit(static_cast<unsigned char>(text[i - 1]))))) {
      const char quote = text[i];
      size_t j = i + 1;
      while (j < text.size() && text[j] != quote && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
      blank(i + 1, j);
      i = j + 1;
    } else {
      ++i;
    }
  }
  return code;
}

// What the code declares, and where.
struct CodeIndex {
  std::set<std::string> declared;
  std::map<std::string, std::set<std::string>> members;  // class, enum or namespace -> names declared in its body
  std::map<std::string, std::set<std::string>> bases;    // class -> the classes it derives from
  std::set<std::string> used;                            // every name of the code, qualified as written
};

bool isKeyword(const std::string& word) {
  static const std::set<std::string> keywords = {
      "return",  "new",       "delete",        "throw",    "case",     "goto",     "co_return", "co_yield",  "co_await",
      "else",    "do",        "sizeof",        "alignof",  "typeid",   "operator", "using",     "namespace", "public",
      "private", "protected", "default",       "break",    "continue", "not",      "and",       "or",        "if",
      "while",   "for",       "switch",        "catch",    "template", "typename", "class",     "struct",    "enum",
      "union",   "friend",    "static_assert", "decltype", "noexcept", "requires", "concept",   "this"};
  return keywords.count(word) != 0;
}

// Adds the declarations of one file's code (see codeOnly) to the index. It
// reads C++ the way a reader skims it: a name declares something when a
// type-like word ends right before it and a declarator-like token follows
// (`Type name(`, `Type name;`, `Type name =`, ...), or when it follows
// class, struct, union, enum or namespace; in an enum's body every name
// that starts an element is an enumerator. A call (`f(x)`, `return f(x)`,
// `a.f(x)`) declares nothing.
void indexCode(const std::string& code, CodeIndex& index) {
  struct Token {
    std::string text;
    bool word;
  };
  std::vector<Token> tokens;
  for (size_t i = 0; i < code.size();) {
    const unsigned char c = static_cast<unsigned char>(code[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '#') {  // a preprocessor line: only a macro's name counts
      size_t end = code.find('\n', i);
      while (end != std::string::npos && end > 0 && code[end - 1] == '\\') end = code.find('\n', end + 1);
      const std::string line = code.substr(i, end == std::string::npos ? std::string::npos : end - i);
      static const std::regex define(R"(^#\s*define\s+([A-Za-z_]\w*))");
      std::smatch match;
      if (std::regex_search(line, match, define)) index.declared.insert(match[1]);
      i = end == std::string::npos ? code.size() : end;
    } else if (std::isalpha(c) || c == '_') {
      size_t j = i;
      while (j < code.size() && (std::isalnum(static_cast<unsigned char>(code[j])) || code[j] == '_')) ++j;
      tokens.push_back({code.substr(i, j - i), true});
      i = j;
    } else if (std::isdigit(c)) {
      size_t j = i;
      while (j < code.size() &&
             (std::isalnum(static_cast<unsigned char>(code[j])) || code[j] == '.' || code[j] == '\''))
        ++j;
      tokens.push_back({code.substr(i, j - i), false});
      i = j;
    } else {
      static const char* const pairs[] = {"::", "->", "&&", "||", "<<", ">>", "==", "!=", "<=", ">="};
      size_t length = 1;
      for (const char* pair : pairs)
        if (code.compare(i, 2, pair) == 0) length = 2;
      tokens.push_back({code.substr(i, length), false});
      i += length;
    }
  }

  // Names as written, qualified ones whole: `std::_Exit`, `MCPBridgeHost::run`.
  for (size_t i = 0; i < tokens.size(); ++i) {
    const bool inChain = i > 1 && tokens[i - 1].text == "::" && tokens[i - 2].word && !isKeyword(tokens[i - 2].text);
    if (!tokens[i].word || inChain) continue;
    std::string chain = i > 0 && tokens[i - 1].text == "::" ? "::" + tokens[i].text : tokens[i].text;
    index.used.insert(chain);
    for (size_t j = i + 1; j + 1 < tokens.size() && tokens[j].text == "::" && tokens[j + 1].word; j += 2) {
      chain += "::" + tokens[j + 1].text;
      index.used.insert(chain);
    }
  }

  struct Scope {
    std::string name;  // empty: a block, a function body, an initializer
    bool isEnum = false;
  };
  std::vector<Scope> scopes;
  std::string pendingScope;  // the class, enum or namespace whose body the next '{' opens
  bool pendingEnum = false;
  const auto typeLike = [&](size_t i) {
    if (i >= tokens.size()) return false;
    const std::string& t = tokens[i].text;
    if (tokens[i].word) return !isKeyword(t);
    return t == ">" || t == ">>" || t == "*" || t == "&" || t == "&&" || t == "]" || t == "~";
  };
  const auto declare = [&](const std::string& name) {
    index.declared.insert(name);
    if (!scopes.empty() && !scopes.back().name.empty()) index.members[scopes.back().name].insert(name);
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i].text;
    if (t == "{") {
      scopes.push_back({pendingScope, pendingEnum});
      pendingScope.clear();
      pendingEnum = false;
      continue;
    }
    if (t == "}") {
      if (!scopes.empty()) scopes.pop_back();
      continue;
    }
    if (t == ";") {
      pendingScope.clear();
      pendingEnum = false;
      continue;
    }
    if (!tokens[i].word) continue;
    if (t == "class" || t == "struct" || t == "union" || t == "enum" || t == "namespace") {
      // enum class E, struct [[nodiscard]] S, namespace a::b
      size_t j = i + 1;
      if (t == "enum" && j < tokens.size() && (tokens[j].text == "class" || tokens[j].text == "struct")) ++j;
      while (j + 1 < tokens.size() && tokens[j].text == "[" && tokens[j + 1].text == "[") {
        while (j < tokens.size() && tokens[j].text != "]") ++j;
        j += 2;
      }
      if (j >= tokens.size() || !tokens[j].word) continue;  // an anonymous one, or "enum class" read twice
      while (j + 2 < tokens.size() && tokens[j + 1].text == "::" && tokens[j + 2].word) j += 2;
      const std::string name = tokens[j].text;
      if (i > 0 && (tokens[i - 1].text == "enum" || tokens[i - 1].text == "friend")) continue;
      declare(name);
      pendingScope = name;
      pendingEnum = t == "enum";
      size_t k = j + 1;
      if (k < tokens.size() && tokens[k].text == "final") ++k;
      if (!pendingEnum && k < tokens.size() && tokens[k].text == ":") {
        for (++k; k < tokens.size() && tokens[k].text != "{" && tokens[k].text != ";"; ++k) {
          const std::string& base = tokens[k].text;
          if (tokens[k].word && base != "public" && base != "private" && base != "protected" && base != "virtual" &&
              (k + 1 >= tokens.size() || tokens[k + 1].text != "::"))
            index.bases[name].insert(base);
        }
      }
      i = j;
      continue;
    }
    if (isKeyword(t)) continue;
    const bool enumerator =
        !scopes.empty() && scopes.back().isEnum && i > 0 && (tokens[i - 1].text == "{" || tokens[i - 1].text == ",");
    if (enumerator) {
      declare(t);
      continue;
    }
    if (i + 1 >= tokens.size()) continue;
    const std::string& next = tokens[i + 1].text;
    static const std::set<std::string> declarators = {"(", ";", "=", "{", "[", ",", ")", ":"};
    if (declarators.count(next) == 0) continue;
    if (next == ":" && i > 0 && tokens[i - 1].text == "?") continue;
    // The word before the name, or before the qualification `A::B::name`.
    size_t before = i;
    while (before >= 2 && tokens[before - 1].text == "::" && tokens[before - 2].word) before -= 2;
    if (before > 0 && tokens[before - 1].text == "::") continue;  // ::name, a global one used
    if (before == 0) continue;
    if (tokens[before - 1].text == "." || tokens[before - 1].text == "->") continue;
    if (!typeLike(before - 1)) continue;
    if (t == "const" || t == "override" || t == "final" || t == "volatile") continue;
    if (before != i) {
      // An out-of-class definition: `Type A::b(` defines a member b of A.
      index.declared.insert(t);
      index.members[tokens[i - 2].text].insert(t);
    } else {
      declare(t);
    }
  }
}

bool isTestFolder(const std::filesystem::path& path) {
  return std::any_of(path.begin(), path.end(), [](const std::filesystem::path& part) { return part == "tests"; });
}

const CodeIndex& treeIndex() {
  static const CodeIndex index = [] {
    CodeIndex built;
    for (const char* folder : {"src", "tools"}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(sourceDir() / folder)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || isTestFolder(entry.path().lexically_relative(sourceDir()))) continue;
        if (extension != ".cpp" && extension != ".h" && extension != ".def" && extension != ".in") continue;
        indexCode(codeOnly(readFile(entry.path())), built);
      }
    }
    return built;
  }();
  return index;
}

bool hasMember(const CodeIndex& index, const std::string& scope, const std::string& name, int depth = 0) {
  const auto members = index.members.find(scope);
  if (members != index.members.end() && members->second.count(name) != 0) return true;
  const auto bases = index.bases.find(scope);
  if (bases == index.bases.end() || depth > 8) return false;
  return std::any_of(bases->second.begin(), bases->second.end(),
                     [&](const std::string& base) { return hasMember(index, base, name, depth + 1); });
}

// Why `name` does not hold against the index; empty when it does.
std::string checkName(const std::string& name, const CodeIndex& index) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t end = name.find("::", start);
    parts.push_back(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  if (index.declared.count(parts.front()) == 0) {
    // Nothing of ours: a system name, which the code must use as written,
    // the way it writes system names: `::poll`, `std::_Exit`, `SO_PEERCRED`.
    static const std::regex macro("[A-Z][A-Z0-9_]*");
    const bool system = parts.front() == "std"          ? index.used.count(name) != 0
                        : std::regex_match(name, macro) ? index.used.count(name) != 0
                                                        : index.used.count("::" + name) != 0;
    return system ? "" : "not declared in src/ or tools/: " + name;
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!hasMember(index, parts[i], parts[i + 1])) return "not declared in " + parts[i] + ": " + name;
  }
  return index.declared.count(parts.back()) != 0 ? "" : "not declared in src/ or tools/: " + name;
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

const std::regex kPath(R"([A-Za-z0-9_.\-/]+)");
const std::regex kExtension(R"(.*\.(cpp|h|def|md|sh|txt|in|cmake|rc|json|mjs)$)");
const std::regex kName(R"([A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*)");

bool isPath(const std::string& span) {
  return std::regex_match(span, kPath) && (span.find('/') != std::string::npos || std::regex_match(span, kExtension));
}

std::set<std::string> cmakeNames(const std::filesystem::path& tree);

// The names of the architecture page that do not hold, each with why.
std::vector<std::string> falseNames(const std::string& markdown, const CodeIndex& index,
                                    const std::filesystem::path& tree) {
  const std::set<std::string> cmake = cmakeNames(tree);
  std::vector<std::string> problems;
  for (const std::string& span : backticked(markdown)) {
    if (isPath(span)) {
      if (!std::filesystem::exists(tree / span)) problems.push_back("no such file: " + span);
    } else if (std::regex_match(span, kName)) {
      if (cmake.count(span) != 0) continue;
      const std::string problem = checkName(span, index);
      if (!problem.empty()) problems.push_back(problem);
    } else {
      problems.push_back("neither a path nor a name: " + span);
    }
  }
  return problems;
}

// What the CMake files of the tree declare: functions, targets, tests.
std::set<std::string> cmakeNames(const std::filesystem::path& tree) {
  static const std::regex declaration(
      R"(\b(?:function|macro|add_executable|add_library|add_custom_target|vemo_add_gtest)\s*\(\s*([A-Za-z_][\w\-]*))"
      R"(|\badd_test\s*\(\s*NAME\s+([A-Za-z_][\w\-]*))",
      std::regex::icase);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
    const std::string file = entry.path().filename().string();
    if (!entry.is_regular_file() || (file != "CMakeLists.txt" && entry.path().extension() != ".cmake")) continue;
    if (entry.path().lexically_relative(tree).string().rfind("build", 0) == 0) continue;
    const std::string text = readFile(entry.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it) {
      names.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    }
    // The keywords a function of ours takes (SOURCES, POSIX, WIN32, ...).
    static const std::regex keywords(R"re(cmake_parse_arguments\s*\(\s*\w+\s+"([^"]*)"\s+"([^"]*)"\s+"([^"]*)")re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), keywords); it != std::sregex_iterator(); ++it) {
      for (int group = 1; group <= 3; ++group) {
        std::istringstream list((*it)[group].str());
        for (std::string keyword; std::getline(list, keyword, ';');)
          if (!keyword.empty()) names.insert(keyword);
      }
    }
  }
  return names;
}

// Whether some file of the tree (outside build folders) has this name, or
// matches this pattern of one '*'.
bool someFileNamed(const std::filesystem::path& tree, const std::string& pattern) {
  const size_t star = pattern.find('*');
  for (auto it = std::filesystem::recursive_directory_iterator(tree);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string file = it->path().filename().string();
    if (it->is_directory() && (file == "build" || file == "node_modules" || file == ".git")) {
      it.disable_recursion_pending();
      continue;
    }
    if (star == std::string::npos) {
      if (file == pattern || file + "/" == pattern) return true;
    } else if (file.size() + 1 >= pattern.size() && file.compare(0, star, pattern, 0, star) == 0 &&
               file.compare(file.size() - (pattern.size() - star - 1), std::string::npos, pattern, star + 1) == 0) {
      return true;
    }
  }
  return false;
}

// The section of a markdown document under the heading, up to the next
// heading of the same level.
std::string section(const std::string& markdown, const std::string& heading) {
  const size_t start = markdown.find("\n" + heading + "\n");
  if (start == std::string::npos) return {};
  const std::string level = heading.substr(0, heading.find(' ') + 1);
  const size_t end = markdown.find("\n" + level, start + heading.size() + 1);
  return markdown.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The names of the README's "What is where" that do not hold, each with why.
std::vector<std::string> falseReadmeNames(const std::string& whatIsWhere, const CodeIndex& index,
                                          const std::filesystem::path& tree) {
  const std::set<std::string> cmake = cmakeNames(tree);
  std::string sources;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree / "src")) {
    if (entry.is_regular_file()) sources += readFile(entry.path());
  }
  std::vector<std::string> problems;
  for (const std::string& span : backticked(whatIsWhere)) {
    if (span.rfind("--", 0) == 0) {
      if (sources.find("\"" + span + "\"") == std::string::npos) problems.push_back("no such option: " + span);
    } else if (span.size() > 2 && span.front() == '<' && span.back() == '>') {
      if (sources.find("#include " + span) == std::string::npos) problems.push_back("not included: " + span);
    } else if (span.find('*') != std::string::npos) {
      if (!someFileNamed(tree, span)) problems.push_back("no file matches: " + span);
    } else if (span.size() > 4 && span.compare(span.size() - 4, 4, ".exe") == 0) {
      if (cmake.count(span.substr(0, span.size() - 4)) == 0) problems.push_back("no such program: " + span);
    } else if (isPath(span)) {
      if (!std::filesystem::exists(tree / span) &&
          (span.find('/', 0) < span.size() - 1 || !someFileNamed(tree, span)) &&
          !std::filesystem::exists(tree / (span + ".in")) && !someFileNamed(tree, span + ".in"))
        problems.push_back("no such file: " + span);
    } else if (std::regex_match(span, kName)) {
      if (cmake.count(span) != 0) continue;
      const std::string problem = checkName(span, index);
      if (!problem.empty()) problems.push_back(problem);
    } else {
      problems.push_back("neither a path nor a name: " + span);
    }
  }
  return problems;
}

// The layers of the README's map, top down, and of its table.
std::vector<std::string> mapLayers(const std::string& whatIsWhere) {
  std::vector<std::string> layers;
  std::istringstream lines(whatIsWhere);
  std::string line;
  bool fenced = false;
  static const std::regex layer(R"(^  ([a-z]+)\s{2,}\S.*)");
  while (std::getline(lines, line)) {
    if (line.rfind("```", 0) == 0) {
      if (fenced) break;
      fenced = true;
      continue;
    }
    std::smatch match;
    if (fenced && std::regex_match(line, match, layer)) layers.push_back(match[1]);
  }
  return layers;
}

std::set<std::string> tableLayers(const std::string& whatIsWhere) {
  std::set<std::string> layers;
  static const std::regex row(R"(^\| `src/([a-z]+)` \|)");
  std::istringstream lines(whatIsWhere);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line))
    if (std::regex_search(line, match, row)) layers.insert(match[1]);
  return layers;
}

// scripts/check_layers.sh's order, top down.
std::vector<std::string> enforcedLayers(const std::string& script) {
  static const std::regex list(R"(\nlayers=\(([a-z ]+)\))");
  std::smatch match;
  if (!std::regex_search(script, match, list)) return {};
  std::vector<std::string> layers;
  std::istringstream words(match[1].str());
  for (std::string word; words >> word;) layers.insert(layers.begin(), word);
  return layers;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(ArchitecturePage, EveryFileAndFunctionItNamesIsDeclaredWhereItSays) {
  const std::string page = readFile(sourceDir() / "docs" / "architecture.md");
  ASSERT_FALSE(page.empty());
  EXPECT_GT(backticked(page).size(), 50u);
  EXPECT_EQ(joined(falseNames(page, treeIndex(), sourceDir())), "");
}

TEST(ArchitecturePage, TheReadmesWhatIsWhereNamesTheTreeAndEveryLayerInItsOrder) {
  const std::string whatIsWhere = section(readFile(sourceDir() / "README.md"), "## What is where");
  ASSERT_FALSE(whatIsWhere.empty());
  EXPECT_EQ(joined(falseReadmeNames(whatIsWhere, treeIndex(), sourceDir())), "");

  const std::vector<std::string> enforced = enforcedLayers(readFile(sourceDir() / "scripts" / "check_layers.sh"));
  ASSERT_FALSE(enforced.empty());
  EXPECT_EQ(mapLayers(whatIsWhere), enforced);
  std::set<std::string> folders;
  for (const auto& entry : std::filesystem::directory_iterator(sourceDir() / "src"))
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  EXPECT_EQ(std::set<std::string>(enforced.begin(), enforced.end()), folders);
  EXPECT_EQ(tableLayers(whatIsWhere), folders);
}

// The index on a few lines of code: what declares a name and what does not.
TEST(ArchitecturePage, TheCheckReadsDeclarationsAndTheirClassesNotCommentsOrCalls) {
  CodeIndex index;
  indexCode(codeOnly(R"code(
    // doConnectionWork() used to be here; run() too.
    #define VEMO_LIMIT 4
    class LoopIo {
     public:
      virtual bool wait(const IoInterest& interest) = 0;
      enum class Kind : uint8_t { Plain, Cleaned = 2, Dropped };
    };
    struct SystemLoopIo final : public LoopIo {
      int readChunkBytes = 0;
      std::vector<std::string> toEditor_;
    };
    class MCPBridgeHost {
      void flushClient();
      struct Attempt { int tries; };
    };
    void MCPBridgeHost::flushClient() {
      const char* text = "tryConnect()";
      if (ready(text)) ::notify(text, SOME_FLAG);
      const auto send = [&] { return ::sendAll(text); };
      return helper(x);
      std::_Exit(0);
    }
  )code"),
            index);
  const std::pair<const char*, const char*> cases[] = {
      {"LoopIo::wait", ""},
      {"SystemLoopIo::wait", ""},  // from its base
      {"LoopIo::Kind", ""},
      {"LoopIo::Kind::Cleaned", ""},
      {"Dropped", ""},
      {"SystemLoopIo::readChunkBytes", ""},
      {"toEditor_", ""},
      {"MCPBridgeHost::Attempt", ""},
      {"MCPBridgeHost::flushClient", ""},
      {"VEMO_LIMIT", ""},
      {"std::_Exit", ""},  // not ours, and used as written
      {"text", ""},
      {"doConnectionWork", "not declared in src/ or tools/: doConnectionWork"},  // only in a comment
      {"tryConnect", "not declared in src/ or tools/: tryConnect"},              // only in a string
      {"notify", ""},                                      // never declared, called as a system function: ::notify
      {"sendAll", ""},                                     // the same after a keyword
      {"SOME_FLAG", ""},                                   // a system macro
      {"ready", "not declared in src/ or tools/: ready"},  // called, never declared
      {"helper", "not declared in src/ or tools/: helper"},
      {"LoopIo::flushClient", "not declared in LoopIo: LoopIo::flushClient"},
      {"MCPBridgeHost::wait", "not declared in MCPBridgeHost: MCPBridgeHost::wait"},
      {"MCPBridgeHost::Attempt::retries", "not declared in Attempt: MCPBridgeHost::Attempt::retries"},
      {"std::exit", "not declared in src/ or tools/: std::exit"},
  };
  for (const auto& [name, problem] : cases) EXPECT_EQ(checkName(name, index), problem) << name;
}

TEST(ArchitecturePage, TheCheckCatchesAGoneFileAGoneNameAndAnythingElse) {
  CodeIndex index;
  indexCode(codeOnly("class MCPBridgeHost { void loop(); };"), index);
  const std::string page =
      "`src/host/bridge_host.cpp` `MCPBridgeHost::loop` `src/host/gone.cpp` `gone.h` `MCPBridgeHost::gone` "
      "`tools/call`\n```\n`inFence`\n```\n`--no-start`\n";
  EXPECT_EQ(joined(falseNames(page, index, sourceDir())),
            "no such file: src/host/gone.cpp\n"
            "no such file: gone.h\n"
            "not declared in MCPBridgeHost: MCPBridgeHost::gone\n"
            "no such file: tools/call\n"
            "neither a path nor a name: --no-start\n");
}

TEST(ArchitecturePage, TheReadmeCheckCatchesAMissingLayerAndAGoneFileOrName) {
  const std::string whatIsWhere =
      "## What is where\n\n```\n  app        entry point\n   |\n  json       JSON\n   |\n  version    the "
      "version\n```\n\n"
      "| `src/app` | `--doctor`, `win32.h`, `*_posix.cpp`, `vemo.exe`, `vemo_add_gtest`, `<windows.h>` |\n"
      "| `src/json` | `--no-such-option`, `gone.h`, `*_gone.cpp`, `gone.exe`, `goneFunction`, `<gone.h>` |\n";
  EXPECT_EQ(mapLayers(whatIsWhere), (std::vector<std::string>{"app", "json", "version"}));
  EXPECT_EQ(tableLayers(whatIsWhere), (std::set<std::string>{"app", "json"}));
  EXPECT_EQ(joined(falseReadmeNames(whatIsWhere, treeIndex(), sourceDir())),
            "no such option: --no-such-option\n"
            "no such file: gone.h\n"
            "no file matches: *_gone.cpp\n"
            "no such program: gone.exe\n"
            "not declared in src/ or tools/: goneFunction\n"
            "not included: <gone.h>\n");
  EXPECT_EQ(enforcedLayers("x\nlayers=(version json app)\n"), (std::vector<std::string>{"app", "json", "version"}));
}

}  // namespace
}  // namespace vemo
