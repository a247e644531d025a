// The Windows package's vemo-mcp.exe, as Explorer, installers and the loader
// read it: the version resource carries the one version of the build and its
// maker, the header the Windows it needs, and the copy in the zip is stripped
// while the build keeps the copy with symbols for debugging.
#include "platform/win32.h"

#include <winver.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vemo_version.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;

fs::path ownDir() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return fs::path(buffer).parent_path();
}

// The program as built (bin/) and as packed into the zip (release/).
fs::path builtExe() { return ownDir() / L"vemo-mcp.exe"; }
fs::path packedExe() { return ownDir().parent_path() / L"release" / L"vemo-mcp.exe"; }

struct VersionResource {
  VS_FIXEDFILEINFO fixed{};
  std::vector<char> block;

  // A string of the U.S. English, Unicode table; empty when missing.
  std::wstring text(const wchar_t* name) const {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) return {};
    return std::wstring(static_cast<const wchar_t*>(value), length - 1);  // without its terminating zero
  }
};

VersionResource readVersion(const fs::path& exe) {
  VersionResource r;
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  EXPECT_NE(size, 0u) << exe.string() << ": no version resource (error " << ::GetLastError() << ")";
  if (size == 0) return r;
  r.block.resize(size);
  EXPECT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, r.block.data()));
  void* fixed = nullptr;
  UINT length = 0;
  EXPECT_TRUE(::VerQueryValueW(r.block.data(), L"\\", &fixed, &length) && length == sizeof(VS_FIXEDFILEINFO));
  if (fixed != nullptr) std::memcpy(&r.fixed, fixed, sizeof(r.fixed));
  return r;
}

std::wstring widen(const char* ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); }

// The COFF file header and the 64-bit optional header of a PE file; zeros
// where the file is too short.
struct PeHeaders {
  IMAGE_FILE_HEADER file{};
  IMAGE_OPTIONAL_HEADER64 optional{};
};

PeHeaders readPeHeaders(const fs::path& exe) {
  std::ifstream in(exe, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PeHeaders headers;
  IMAGE_DOS_HEADER dos{};
  if (bytes.size() < sizeof(dos)) return headers;
  std::memcpy(&dos, bytes.data(), sizeof(dos));
  const size_t at = static_cast<size_t>(dos.e_lfanew) + sizeof(DWORD);  // past "PE\0\0"
  if (bytes.size() < at + sizeof(headers.file) + sizeof(headers.optional)) return headers;
  std::memcpy(&headers.file, bytes.data() + at, sizeof(headers.file));
  std::memcpy(&headers.optional, bytes.data() + at + sizeof(headers.file), sizeof(headers.optional));
  return headers;
}

// The COFF symbol count of a PE file: zero once stripped.
uint32_t symbolCount(const fs::path& exe) { return readPeHeaders(exe).file.NumberOfSymbols; }

TEST(VersionResource, BuiltAndPackedProgramsCarryTheBuildsVersion) {
  for (const fs::path& exe : {builtExe(), packedExe()}) {
    SCOPED_TRACE(exe.string());
    const VersionResource r = readVersion(exe);
    EXPECT_EQ(r.fixed.dwSignature, 0xFEEF04BDu);
    const DWORD high = (VEMO_VERSION_MAJOR << 16) | VEMO_VERSION_MINOR;
    const DWORD low = (VEMO_VERSION_PATCH << 16) | VEMO_VERSION_BUILD;
    EXPECT_EQ(r.fixed.dwFileVersionMS, high);
    EXPECT_EQ(r.fixed.dwFileVersionLS, low);
    EXPECT_EQ(r.fixed.dwProductVersionMS, high);
    EXPECT_EQ(r.fixed.dwProductVersionLS, low);
    EXPECT_EQ(r.fixed.dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(r.text(L"FileVersion"), widen(VEMO_VERSION_TEXT));
    EXPECT_EQ(r.text(L"ProductVersion"), widen(VEMO_VERSION_TEXT));
    EXPECT_EQ(r.text(L"ProductName"), L"vemo-mcp");
    EXPECT_EQ(r.text(L"FileDescription"), L"MCP server (stdio) for Vemora");
    EXPECT_EQ(r.text(L"OriginalFilename"), L"vemo-mcp.exe");
    EXPECT_EQ(r.text(L"CompanyName"), L"Vemora");
    EXPECT_EQ(r.text(L"LegalCopyright"), L"Copyright (C) Vemora");
  }
}

// The program imports functions Windows has had since Vista (6.0), such as
// GetNamedPipeServerProcessId: its header must not claim an older Windows,
// which would let it start there and fail on a missing import.
TEST(VersionResource, TheHeaderClaimsTheWindowsTheImportsNeed) {
  for (const fs::path& exe : {builtExe(), packedExe()}) {
    SCOPED_TRACE(exe.string());
    const PeHeaders headers = readPeHeaders(exe);
    ASSERT_EQ(headers.optional.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_EQ(headers.optional.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
    EXPECT_EQ(headers.optional.MajorSubsystemVersion, 6);
    EXPECT_EQ(headers.optional.MinorSubsystemVersion, 0);
    EXPECT_EQ(headers.optional.MajorOperatingSystemVersion, 6);
    EXPECT_EQ(headers.optional.MinorOperatingSystemVersion, 0);
  }
}

TEST(VersionResource, ThePackedProgramIsStrippedAndTheBuiltOneKeepsItsSymbols) {
  EXPECT_EQ(symbolCount(packedExe()), 0u);
  EXPECT_GT(symbolCount(builtExe()), 0u);
  EXPECT_LT(fs::file_size(packedExe()), fs::file_size(builtExe()));
}

}  // namespace
}  // namespace vemo
