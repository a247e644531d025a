// Reading the misbehaviour switches: the documented forms switch them on,
// anything else leaves them off with a warning.
#include "switches.h"

#include <gtest/gtest.h>

#include <map>

namespace vemo::editor {
namespace {

// The lambda answers each lookup from the map and returns nullopt for absent names, so every test
// supplies its own variables through the lookup readSwitches takes.
EditorSwitches read(const std::map<std::string, std::string>& env, std::vector<std::string>& warnings) {
  return readSwitches(
      [&](const char* name) -> std::optional<std::string> {
        const auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
      },
      warnings);
}

TEST(Switches, NoneSetMeansAWellBehavedEditor) {
  std::vector<std::string> warnings;
  const EditorSwitches s = read({}, warnings);
  EXPECT_EQ(s.startDelayMs, 0u);
  EXPECT_FALSE(s.neverAnswer);
  EXPECT_TRUE(s.crashOn.empty());
  // manifestExit and exitWhenIdleMs are checked as unset rather than zero, because zero is a valid
  // setting for both.
  EXPECT_FALSE(s.manifestExit);
  EXPECT_FALSE(s.exitWhenIdleMs);
  EXPECT_TRUE(warnings.empty());
}

TEST(Switches, DocumentedFormsAreRead) {
  std::vector<std::string> warnings;
  // Edge values: a 0 reply delay is accepted, 4294967295 is the largest 32-bit unsigned value, and
  // a log path with a space is taken verbatim.
  const EditorSwitches s = read({{"VEMO_EDITOR_START_DELAY_MS", "1500"},
                                 {"VEMO_EDITOR_REPLY_DELAY_MS", "0"},
                                 {"VEMO_EDITOR_NEVER_ANSWER", "1"},
                                 {"VEMO_EDITOR_CRASH_ON", "draw_shape"},
                                 {"VEMO_EDITOR_CLOSE_ON", "echo"},
                                 {"VEMO_EDITOR_HOLD_ON", "undo"},
                                 {"VEMO_EDITOR_MANIFEST_EXIT", "0"},
                                 {"VEMO_EDITOR_MANIFEST_DELAY_MS", "4294967295"},
                                 {"VEMO_EDITOR_STALE_MANIFEST", "1"},
                                 {"VEMO_EDITOR_LOG", "/tmp/x y.log"},
                                 {"VEMO_EDITOR_EXIT_WHEN_IDLE_MS", "0"}},
                                warnings);
  EXPECT_EQ(s.startDelayMs, 1500u);
  EXPECT_TRUE(s.neverAnswer);
  EXPECT_EQ(s.crashOn, "draw_shape");
  EXPECT_EQ(s.closeOn, "echo");
  EXPECT_EQ(s.holdOn, "undo");
  EXPECT_EQ(s.manifestExit, 0);  // an exit code of 0 is a setting, not "unset"
  EXPECT_EQ(s.manifestDelayMs, 4294967295u);
  EXPECT_TRUE(s.staleManifest);
  EXPECT_EQ(s.logFile, "/tmp/x y.log");
  // An idle limit of 0 is stored as set, just like the exit code of 0 above.
  EXPECT_EQ(s.exitWhenIdleMs, 0u);
  EXPECT_TRUE(warnings.empty());
}

TEST(Switches, MalformedValuesAreIgnoredWithAWarning) {
  // Each value is rejected for a different reason: a sign, a unit suffix, leading whitespace, one
  // past the 32-bit maximum, a word instead of "1", an exit code above 255, an explicit plus sign,
  // and exponent notation.
  const std::pair<const char*, const char*> cases[] = {
      {"VEMO_EDITOR_START_DELAY_MS", "-5"}, {"VEMO_EDITOR_START_DELAY_MS", "5ms"},
      {"VEMO_EDITOR_START_DELAY_MS", " 5"}, {"VEMO_EDITOR_START_DELAY_MS", "4294967296"},
      {"VEMO_EDITOR_NEVER_ANSWER", "yes"},  {"VEMO_EDITOR_MANIFEST_EXIT", "256"},
      {"VEMO_EDITOR_MANIFEST_EXIT", "+1"},  {"VEMO_EDITOR_EXIT_WHEN_IDLE_MS", "1e3"},
  };
  // Each case sets only one variable, so the single expected warning can only come from that
  // value.
  for (const auto& [name, value] : cases) {
    std::vector<std::string> warnings;
    const EditorSwitches s = read({{name, value}}, warnings);
    EXPECT_EQ(s.startDelayMs, 0u) << name << "=" << value;
    EXPECT_FALSE(s.neverAnswer);
    EXPECT_FALSE(s.manifestExit);
    EXPECT_FALSE(s.exitWhenIdleMs);
    ASSERT_EQ(warnings.size(), 1u) << name << "=" << value;
    // The warning must quote the variable as name=value exactly as given, so a user can find the
    // bad setting.
    EXPECT_NE(warnings[0].find(std::string(name) + "=" + value), std::string::npos);
  }
}

}  // namespace
}  // namespace vemo::editor
