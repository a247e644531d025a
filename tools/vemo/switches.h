// The environment switches that make the reference editor misbehave on
// purpose, so that every failure path of the bridge can be driven for real.
// main.cpp and docs/editor-protocol.md describe each one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vemo::editor {

struct EditorSwitches {
  uint32_t startDelayMs = 0;               // VEMO_EDITOR_START_DELAY_MS
  uint32_t replyDelayMs = 0;               // VEMO_EDITOR_REPLY_DELAY_MS
  bool neverAnswer = false;                // VEMO_EDITOR_NEVER_ANSWER=1
  std::string crashOn;                     // VEMO_EDITOR_CRASH_ON=<tool>; empty: off
  std::string closeOn;                     // VEMO_EDITOR_CLOSE_ON=<tool>; empty: off
  std::string holdOn;                      // VEMO_EDITOR_HOLD_ON=<tool>; empty: off
  std::string hangOn;                      // VEMO_EDITOR_HANG_ON=<tool>; empty: off
  std::optional<int> manifestExit;         // VEMO_EDITOR_MANIFEST_EXIT=<code>
  uint32_t manifestDelayMs = 0;            // VEMO_EDITOR_MANIFEST_DELAY_MS
  bool staleManifest = false;              // VEMO_EDITOR_STALE_MANIFEST=1
  std::string logFile;                     // VEMO_EDITOR_LOG=<file>; empty: off
  std::optional<uint32_t> exitWhenIdleMs;  // VEMO_EDITOR_EXIT_WHEN_IDLE_MS
};

// Reads the switches through `lookup` (the environment in the program, a
// table in tests). A value that does not have the documented form leaves its
// switch off and adds a line to `warnings`.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
EditorSwitches readSwitches(const EnvironmentLookup& lookup, std::vector<std::string>& warnings);

}  // namespace vemo::editor
