// Windows only: UTF-8 / UTF-16 conversion and name comparison shared by the
// Win32 halves of the end-to-end harness.
#pragma once

#include "platform/win32.h"

#include <string>
#include <string_view>

namespace vemo::e2e {

// UTF-8 to UTF-16. The three-byte form of a surrogate (not UTF-8, and
// refused by the system's converter) becomes that lone surrogate, so a test
// can hand a program the one kind of UTF-16 text that has no UTF-8 form.
inline std::wstring widen(std::string_view text) {
  std::wstring wide;
  size_t plain = 0;  // start of the bytes not yet converted
  const auto flush = [&](size_t end) {
    if (end == plain) return;
    const char* from = text.data() + plain;
    const int length = static_cast<int>(end - plain);
    const int n = MultiByteToWideChar(CP_UTF8, 0, from, length, nullptr, 0);
    const size_t at = wide.size();
    wide.resize(at + static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, from, length, wide.data() + at, n);
  };
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    if (byte(i) != 0xED || byte(i + 1) < 0xA0 || byte(i + 1) > 0xBF || (byte(i + 2) & 0xC0) != 0x80) continue;
    flush(i);
    wide.push_back(static_cast<wchar_t>(0xD000 | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F)));
    i += 2;
    plain = i + 1;
  }
  flush(text.size());
  return wide;
}

inline std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// File and variable names on Windows compare without regard to case.
inline bool sameNameIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace vemo::e2e
