// Text conversion. Inside the program text is UTF-8; UTF-16 appears only at
// Windows calls. POSIX converts with glibc's iconv; Windows, which has no
// iconv, does its one conversion (UTF-8 to UTF-16LE) with MultiByteToWideChar.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vemo {

class IConvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Converts bytes between two encodings named as iconv names them. Throws
// IConvError with "iconv_string failed with code {} when converting from {}
// to {}: src={}" after sending the same text to debugOutput.
std::string convertText(std::string_view source, const char* fromEncoding, const char* toEncoding);

// UTF-8 to UTF-16; throws IConvError for ill-formed input.
std::u16string utf8ToWide(std::string_view text);

// UTF-16 to UTF-8, never failing: well-formed text converts exactly, and an
// unpaired surrogate becomes its own three-byte form, which is not UTF-8, so
// the checks after it treat it as they treat ill-formed bytes on POSIX
// (sanitizeUtf8 drops it, a name that must be UTF-8 is refused).
std::string utf16ToUtf8(std::u16string_view text);

// File-system paths to and from UTF-8. Windows refuses ill-formed input with
// std::system_error; POSIX paths are the UTF-8 bytes themselves.
std::string pathToUtf8(const std::filesystem::path& path);
std::filesystem::path utf8ToPath(std::string_view text);

}  // namespace vemo
