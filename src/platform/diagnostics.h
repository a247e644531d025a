// Where diagnostics go. Standard output carries only the protocol, so
// operational messages go to standard error (reportError) and platform-layer
// details to the debugger output (debugOutput: OutputDebugStringW on Windows,
// syslog on POSIX).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vemo {

// Writes "vemo-mcp: <message>\n" to standard error in one write, then flushes.
// The bytes go as they are, up to the first zero byte. Safe from any thread.
void reportError(std::string_view message);

// Cleans the message of ill-formed UTF-8, converts it to UTF-16 and hands it
// to the debugger output. A message that cannot be converted is dropped.
void debugOutput(std::string_view message);

// Replaces the debugger output for tests: the sink receives the cleaned UTF-8
// text of every message that would have reached the debugger. An empty
// function restores the system destination.
using DebugOutputSink = std::function<void(const std::string&)>;
void setDebugOutputSink(DebugOutputSink sink);

// Makes an unnamed spdlog logger with one standard-error sink the process-wide
// default. First step of start-up.
void installDefaultLogger();

}  // namespace vemo
