// The user tests' check that differs by platform.
#pragma once

#include <cstdint>
#include <string>

namespace vemo {

// Checks the SID string and session number against what the system says of
// this process.
void expectThisUsersSidAndSession(const std::string& sid, uint64_t session);

}  // namespace vemo
