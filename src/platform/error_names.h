// Symbolic names of Win32 error codes and HRESULTs for diagnostics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemo {

std::optional<std::string_view> win32ErrorName(uint32_t code);
// The table name, else "HRESULT_FROM_WIN32(NAME)", else "0x%08X". Never empty.
std::string hresultName(int32_t hr);

}  // namespace vemo
