// The few operating-system services the reference editor needs beyond its
// endpoint and beyond platform/environment.h (arguments, environment):
// appending to its event log, replacing a file in one step, and the two ways
// of ending (quick and abrupt). One POSIX and one Win32 implementation;
// everything else in tools/vemo is portable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo::editor {

uint64_t currentProcessId();

// Process-wide set-up before any thread starts (POSIX: a write to a closed
// socket must fail, not raise SIGPIPE).
void prepareProcess();

// Appends the bytes to the file in one append-mode write, creating the file
// when missing. Other processes may append to the same file at the same
// time; each call's bytes stay together.
bool appendToFile(const std::filesystem::path& file, std::string_view bytes);

// Renames `from` over `to`, replacing an existing file in one step, so a
// reader sees either the old file or the new one, never a half-written one.
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

// Ends the process now with the code: no destructors, no flushing.
[[noreturn]] void exitNow(int code);

// Ends the process now as a crash would: nothing is closed cleanly by us.
[[noreturn]] void dieAbruptly(int code);

}  // namespace vemo::editor
