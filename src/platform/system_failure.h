// The wording of a failed system call, shared by every platform: "<what>
// failed (error N)", N in unsigned decimal (GetLastError on Windows, errno on
// POSIX).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vemo {

std::string formatSystemFailure(std::string_view what, uint32_t code);

}  // namespace vemo
