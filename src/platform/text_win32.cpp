// Windows text conversion. MinGW has no iconv; the one conversion the program
// needs (UTF-8 to UTF-16LE, refusing ill-formed input) is MultiByteToWideChar.
// Paths convert strictly in both directions and throw on refusal.
#include <climits>
#include <cstring>
#include <system_error>

#include "platform/platform_internal.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace vemo {

namespace {

// Compares encoding names with ASCII letters folded to uppercase, so "utf-8" matches "UTF-8". The
// loop stops at the end of the shorter name, and the final check requires both names to end there,
// so "UTF-8X" does not match.
bool sameEncodingName(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return *a == *b;
}

// The failure code iconv_string gives, kept so that messages read the same on
// both platforms.
constexpr int kLibraryFailure = -1;

}  // namespace

namespace detail {

int convertBytes(std::string_view source, const char* fromEncoding, const char* toEncoding, std::string& out) {
  // UTF-8 to UTF-16LE is the only pair handled. Any other pair reports the same code a refused
  // iconv conversion would.
  if (!sameEncodingName(fromEncoding, "UTF-8") || !sameEncodingName(toEncoding, "UTF-16LE")) return kLibraryFailure;
  // The Win32 calls take an int length, so input too long for one fails instead of being cut
  // short.
  if (source.size() > static_cast<size_t>(INT_MAX)) return kLibraryFailure;
  const int length = static_cast<int>(source.size());
  // The first call, given no buffer, returns the number of UTF-16 units needed.
  // MB_ERR_INVALID_CHARS makes ill-formed UTF-8 fail with 0 instead of being replaced.
  const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, source.data(), length, nullptr, 0);
  if (units <= 0) return kLibraryFailure;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, source.data(), length, wide.data(), units) != units) {
    return kLibraryFailure;
  }
  // Windows is little-endian, so the units' bytes are already UTF-16LE.
  out.resize(wide.size() * sizeof(wchar_t));
  // On Windows wchar_t is two bytes, so out holds two bytes per unit: "A" becomes 41 00.
  std::memcpy(out.data(), wide.data(), out.size());
  return 0;
}

}  // namespace detail

std::string pathToUtf8(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  // An empty path returns early because the call reports a zero length as a failure.
  if (wide.empty()) return {};
  if (wide.size() > static_cast<size_t>(INT_MAX)) {
    throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(), "WideCharToMultiByte");
  }
  const int length = static_cast<int>(wide.size());
  // WC_ERR_INVALID_CHARS makes an unpaired surrogate in the path fail the call, which is then
  // thrown, instead of being replaced.
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "WideCharToMultiByte");
  }
  std::string text(static_cast<size_t>(bytes), '\0');
  // The second call fills the buffer. A byte count that differs from the sizing call's is thrown
  // as a failure.
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, text.data(), bytes, nullptr, nullptr) !=
      bytes) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "WideCharToMultiByte");
  }
  return text;
}

std::filesystem::path utf8ToPath(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(), "MultiByteToWideChar");
  }
  const int length = static_cast<int>(text.size());
  const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  // Ill-formed UTF-8 leaves units at 0. The error is thrown with GetLastError's code and the
  // function's name.
  if (units <= 0) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "MultiByteToWideChar");
  }
  std::wstring wide(static_cast<size_t>(units), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), units) != units) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "MultiByteToWideChar");
  }
  return std::filesystem::path(std::move(wide));
}

}  // namespace vemo
