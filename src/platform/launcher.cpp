// The platform-independent part of the launcher: where the editor is looked
// for, and the quoting of a Windows command line (kept portable so that it is
// tested on every build).

#include "platform/launcher.h"

#include "platform/launcher_testing.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace vemo {

namespace {

std::optional<std::filesystem::path>& editorOverride() {
  static std::optional<std::filesystem::path> path;
  return path;
}

bool needsNoQuotes(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-_./\\:+@").find(c) != std::string_view::npos;
}

}  // namespace

void setEditorExecutableForTesting(std::optional<std::filesystem::path> path) { editorOverride() = std::move(path); }

std::filesystem::path findEditorExecutableBeside(const std::filesystem::path& folder) {
  // Not const, so that returning it moves rather than copies.
  std::filesystem::path candidate = folder / utf8ToPath(editorExecutableName);
  std::error_code error;
  if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  return findEditorInAppPaths();
}

std::filesystem::path findEditorExecutable() {
  if (editorOverride()) return *editorOverride();
  return findEditorExecutableBeside(executableDir());
}

std::u16string buildCommandLine(const std::vector<std::string>& entries, bool firstIsProgram) {
  std::u16string line;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const std::string& entry = entries[index];
    if (index > 0) line.push_back(u' ');
    if (index == 0 && firstIsProgram) {
      // A program path cannot hold quotes, and the C runtime takes the first
      // word up to the next quote without escapes.
      line.push_back(u'"');
      line.append(utf8ToWide(entry));
      line.push_back(u'"');
      continue;
    }
    if (!entry.empty() && std::all_of(entry.begin(), entry.end(), needsNoQuotes)) {
      for (char c : entry) line.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
      continue;
    }
    // Backslashes are literal except in a run that ends at a quote, where
    // the C runtime halves them: such a run is doubled, plus one for the
    // quote itself; the run before the closing quote is doubled too.
    line.push_back(u'"');
    std::size_t backslashes = 0;
    for (char16_t unit : utf8ToWide(entry)) {
      if (unit == u'\\') {
        ++backslashes;
      } else if (unit == u'"') {
        line.append(backslashes + 1, u'\\');
        backslashes = 0;
      } else {
        backslashes = 0;
      }
      line.push_back(unit);
    }
    line.append(backslashes, u'\\');
    line.push_back(u'"');
  }
  return line;
}

bool launchEditor(const std::vector<std::string>& args, std::optional<uint32_t> waitMs, std::string& error,
                  StartedEditor* started, const std::function<void()>& waiting) {
  const std::filesystem::path executable = findEditorExecutable();
  if (executable.empty()) {
    error = fmt::format("VEMO ({}) was found neither next to {} nor {}", platformNames.editor, platformNames.bridge,
                        platformNames.installedEditor);
    return false;
  }
  return launchExecutable(executable, args, waitMs, error, started, waiting);
}

}  // namespace vemo
