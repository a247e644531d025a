// What the portable half of each platform service needs from its POSIX or
// Win32 half. Only files in src/platform include this.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace vemo::detail {

// Hands a cleaned, converted message to the system's debugger output.
void writeSystemDebugOutput(const std::string& utf8, const std::u16string& wide);

// One whole-input conversion. Returns 0 and fills `out`, or the library's
// negative failure code.
int convertBytes(std::string_view source, const char* fromEncoding, const char* toEncoding, std::string& out);

// The system's known-folder query: an HRESULT, and `path` on success.
int32_t queryKnownFolder(KnownFolder folder, uint32_t flags, std::filesystem::path& path);

// Enters this thread's single-threaded apartment (an HRESULT) and leaves it.
int32_t enterComApartment();
void leaveComApartment();

// The tests' replacement of the pipe's owner check; empty when the system
// decides.
const std::function<bool()>& pipeOwnerCheckOverride();

// The tests' step before each OpenedFile opens its file; nothing otherwise.
void runBeforeFileOpen(const std::filesystem::path& path);

// Windows only: the user SID of `process`'s token (`process` is a HANDLE),
// as the bytes of the SID. Empty when it cannot be read, with the failed
// call in `error` ("OpenProcessToken failed (error N)"); each caller reports
// that where its own diagnostics go.
std::vector<unsigned char> processUserSid(void* process, std::string& error);

}  // namespace vemo::detail
