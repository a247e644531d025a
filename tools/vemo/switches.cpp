// Parsing the editor's environment switches.
#include "switches.h"

#include <charconv>

namespace vemo::editor {
namespace {

// Plain decimal digits only: "+5", " 5" or "5ms" are refused rather than
// guessed at, so a typo in a test shows up as a warning, not as a delay.
template <typename T>
std::optional<T> parseDecimal(const std::string& text) {
  // `value` starts at zero, but it is only returned after the checks below pass.
  T value{};
  const char* end = text.data() + text.size();
  // Only a text that begins with a digit reaches from_chars, so empty text and any leading sign or
  // space are refused here.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // `ec` catches values too large for T, such as "4294967296" for uint32_t. The ptr check refuses
  // trailing text: for "5ms" from_chars stops at 'm', so ptr is short of the end.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

EditorSwitches readSwitches(const EnvironmentLookup& lookup, std::vector<std::string>& warnings) {
  EditorSwitches s;
  // Returns true only when it stored a value. An absent or empty variable leaves `field` untouched
  // and adds no warning, which the idle switch below relies on.
  auto milliseconds = [&](const char* name, uint32_t& field) -> bool {
    const std::optional<std::string> value = lookup(name);
    if (!value || value->empty()) return false;
    if (auto ms = parseDecimal<uint32_t>(*value)) {
      field = *ms;
      return true;
    }
    warnings.push_back(std::string("ignoring ") + name + "=" + *value + ": not a number of milliseconds");
    return false;
  };
  auto flag = [&](const char* name) {
    const std::optional<std::string> value = lookup(name);
    // Absent, empty or "0" means off, silently. Only the exact text "1" means on, so "true" or
    // "yes" is warned about and stays off.
    if (!value || value->empty() || *value == "0") return false;
    if (*value == "1") return true;
    warnings.push_back(std::string("ignoring ") + name + "=" + *value + ": use 1 to switch it on");
    return false;
  };
  // Tool-name and file switches are taken as they are; absent comes out empty, which means off.
  auto text = [&](const char* name) { return lookup(name).value_or(std::string()); };

  milliseconds("VEMO_EDITOR_START_DELAY_MS", s.startDelayMs);
  milliseconds("VEMO_EDITOR_REPLY_DELAY_MS", s.replyDelayMs);
  s.neverAnswer = flag("VEMO_EDITOR_NEVER_ANSWER");
  s.crashOn = text("VEMO_EDITOR_CRASH_ON");
  s.closeOn = text("VEMO_EDITOR_CLOSE_ON");
  s.holdOn = text("VEMO_EDITOR_HOLD_ON");
  s.hangOn = text("VEMO_EDITOR_HANG_ON");
  // The code is parsed as unsigned and then range-checked, so "256" parses but is refused with a
  // warning. A valid "0" still makes --write-mcp-manifest exit without writing.
  if (const std::optional<std::string> value = lookup("VEMO_EDITOR_MANIFEST_EXIT"); value && !value->empty()) {
    // 0 to 255: the range every platform passes on unchanged as an exit status.
    const std::optional<unsigned> code = parseDecimal<unsigned>(*value);
    if (code && *code <= 255) {
      s.manifestExit = static_cast<int>(*code);
    } else {
      warnings.push_back("ignoring VEMO_EDITOR_MANIFEST_EXIT=" + *value + ": not an exit code from 0 to 255");
    }
  }
  milliseconds("VEMO_EDITOR_MANIFEST_DELAY_MS", s.manifestDelayMs);
  s.staleManifest = flag("VEMO_EDITOR_STALE_MANIFEST");
  s.logFile = text("VEMO_EDITOR_LOG");
  // A local receives the value so that the optional stays empty unless a valid value was given. A
  // valid "0" makes serve exit as soon as no connection is open.
  uint32_t idle = 0;
  if (milliseconds("VEMO_EDITOR_EXIT_WHEN_IDLE_MS", idle)) s.exitWhenIdleMs = idle;
  return s;
}

}  // namespace vemo::editor
