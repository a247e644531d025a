// What the process was started with: its arguments and its environment, as
// UTF-8 on every platform. Windows hands the narrow forms over in the ANSI
// code page, which loses every character outside it; the UTF-16 forms hold
// what the caller really passed, so they are read and converted instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// The arguments after the program name. POSIX: argv's bytes as they are.
// Windows: the wide command line split as the C runtime splits it, then
// converted with utf16ToUtf8 (argv is used only when that cannot be had).
std::vector<std::string> programArguments(int argc, const char* const* argv);

// The variable's value (UTF-8 on Windows, by utf16ToUtf8; the bytes on
// POSIX); empty optional when it is not set.
std::optional<std::string> environmentValue(std::string_view name);

}  // namespace vemo
