// Symbolic names for the Win32 error codes and HRESULTs that platform
// diagnostics are likely to meet. Both tables are fixed; lookup is exact.
#include "platform/error_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace vemo {

namespace {

// Codes are held unsigned, so hresultName can compare the low 16 bits it extracts from an HRESULT
// without a cast.
struct Win32Row {
  uint32_t code;
  std::string_view name;
};

// In code order, for the binary search below.
constexpr Win32Row kWin32Errors[] = {
    {0, "ERROR_SUCCESS"},
    {1, "ERROR_INVALID_FUNCTION"},
    {2, "ERROR_FILE_NOT_FOUND"},
    {3, "ERROR_PATH_NOT_FOUND"},
    {4, "ERROR_TOO_MANY_OPEN_FILES"},
    {5, "ERROR_ACCESS_DENIED"},
    {6, "ERROR_INVALID_HANDLE"},
    {8, "ERROR_NOT_ENOUGH_MEMORY"},
    {11, "ERROR_BAD_FORMAT"},
    {13, "ERROR_INVALID_DATA"},
    {14, "ERROR_OUTOFMEMORY"},
    {15, "ERROR_INVALID_DRIVE"},
    {19, "ERROR_WRITE_PROTECT"},
    {21, "ERROR_NOT_READY"},
    {32, "ERROR_SHARING_VIOLATION"},
    {33, "ERROR_LOCK_VIOLATION"},
    {38, "ERROR_HANDLE_EOF"},
    {39, "ERROR_HANDLE_DISK_FULL"},
    {50, "ERROR_NOT_SUPPORTED"},
    {53, "ERROR_BAD_NETPATH"},
    {65, "ERROR_NETWORK_ACCESS_DENIED"},
    {67, "ERROR_BAD_NET_NAME"},
    {80, "ERROR_FILE_EXISTS"},
    {87, "ERROR_INVALID_PARAMETER"},
    {109, "ERROR_BROKEN_PIPE"},
    {112, "ERROR_DISK_FULL"},
    {122, "ERROR_INSUFFICIENT_BUFFER"},
    {123, "ERROR_INVALID_NAME"},
    {126, "ERROR_MOD_NOT_FOUND"},
    {127, "ERROR_PROC_NOT_FOUND"},
    {145, "ERROR_DIR_NOT_EMPTY"},
    {161, "ERROR_BAD_PATHNAME"},
    {170, "ERROR_BUSY"},
    {183, "ERROR_ALREADY_EXISTS"},
    {193, "ERROR_BAD_EXE_FORMAT"},
    {206, "ERROR_FILENAME_EXCED_RANGE"},
    {223, "ERROR_FILE_TOO_LARGE"},
    {225, "ERROR_VIRUS_INFECTED"},
    {231, "ERROR_PIPE_BUSY"},
    {232, "ERROR_NO_DATA"},
    {233, "ERROR_PIPE_NOT_CONNECTED"},
    {234, "ERROR_MORE_DATA"},
    {259, "ERROR_NO_MORE_ITEMS"},
    {267, "ERROR_DIRECTORY"},
    {299, "ERROR_PARTIAL_COPY"},
    {740, "ERROR_ELEVATION_REQUIRED"},
    {995, "ERROR_OPERATION_ABORTED"},
    {996, "ERROR_IO_INCOMPLETE"},
    {997, "ERROR_IO_PENDING"},
    {998, "ERROR_NOACCESS"},
    {1004, "ERROR_INVALID_FLAGS"},
    {1005, "ERROR_UNRECOGNIZED_VOLUME"},
    {1006, "ERROR_FILE_INVALID"},
    {1114, "ERROR_DLL_INIT_FAILED"},
    {1155, "ERROR_NO_ASSOCIATION"},
    {1167, "ERROR_DEVICE_NOT_CONNECTED"},
    {1168, "ERROR_NOT_FOUND"},
    {1223, "ERROR_CANCELLED"},
    {1314, "ERROR_PRIVILEGE_NOT_HELD"},
    {1392, "ERROR_FILE_CORRUPT"},
    {1393, "ERROR_DISK_CORRUPT"},
    {1400, "ERROR_INVALID_WINDOW_HANDLE"},
    {1411, "ERROR_CLASS_DOES_NOT_EXIST"},
    {1460, "ERROR_TIMEOUT"},
    {1813, "ERROR_RESOURCE_TYPE_NOT_FOUND"},
    {1814, "ERROR_RESOURCE_NAME_NOT_FOUND"},
    {1815, "ERROR_RESOURCE_LANG_NOT_FOUND"},
    {1920, "ERROR_CANT_ACCESS_FILE"},
    {4350, "ERROR_FILE_OFFLINE"},
    {4390, "ERROR_NOT_A_REPARSE_POINT"},
};
// Adding or removing a row without changing this count fails the build.
static_assert(std::size(kWin32Errors) == 70);

// The full HRESULT bit pattern, held unsigned so that failure codes with the top bit set compare
// exactly after the cast in hresultName.
struct HresultRow {
  uint32_t value;
  std::string_view name;
};

// Searched linearly, so its order is not relied on. An exact entry here wins over the Win32
// fallback: 0x80070005 gives "E_ACCESSDENIED", not "HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)".
constexpr HresultRow kHresults[] = {
    {0x00000000, "S_OK"},
    {0x00000001, "S_FALSE"},
    {0x8000000A, "E_PENDING"},
    {0x80004001, "E_NOTIMPL"},
    {0x80004002, "E_NOINTERFACE"},
    {0x80004003, "E_POINTER"},
    {0x80004004, "E_ABORT"},
    {0x80004005, "E_FAIL"},
    {0x8000FFFF, "E_UNEXPECTED"},
    {0x80010105, "RPC_E_SERVERFAULT"},
    {0x80010106, "RPC_E_CHANGED_MODE"},
    {0x80010108, "RPC_E_DISCONNECTED"},
    {0x8001010E, "RPC_E_WRONG_THREAD"},
    {0x80030001, "STG_E_INVALIDFUNCTION"},
    {0x80030002, "STG_E_FILENOTFOUND"},
    {0x80030005, "STG_E_ACCESSDENIED"},
    {0x80030020, "STG_E_SHAREVIOLATION"},
    {0x80040100, "DRAGDROP_E_NOTREGISTERED"},
    {0x80040110, "CLASS_E_NOAGGREGATION"},
    {0x80040111, "CLASS_E_CLASSNOTAVAILABLE"},
    {0x80040154, "REGDB_E_CLASSNOTREG"},
    {0x800401F0, "CO_E_NOTINITIALIZED"},
    {0x80070005, "E_ACCESSDENIED"},
    {0x80070006, "E_HANDLE"},
    {0x8007000E, "E_OUTOFMEMORY"},
    {0x80070057, "E_INVALIDARG"},
    {0x80080005, "CO_E_SERVER_EXEC_FAILURE"},
    {0x887A0001, "DXGI_ERROR_INVALID_CALL"},
    {0x887A0002, "DXGI_ERROR_NOT_FOUND"},
    {0x887A0004, "DXGI_ERROR_UNSUPPORTED"},
    {0x887A0005, "DXGI_ERROR_DEVICE_REMOVED"},
    {0x887A0006, "DXGI_ERROR_DEVICE_HUNG"},
    {0x887A0007, "DXGI_ERROR_DEVICE_RESET"},
    {0x887A000A, "DXGI_ERROR_WAS_STILL_DRAWING"},
    {0x887A0020, "DXGI_ERROR_DRIVER_INTERNAL_ERROR"},
    {0x887A0022, "DXGI_ERROR_NOT_CURRENTLY_AVAILABLE"},
};
// Same guard as the Win32 count: every edit to the rows must update this number.
static_assert(std::size(kHresults) == 36);

// Requires strictly increasing codes, which rejects duplicates as well as disorder. The binary
// search in win32ErrorName is correct only under this ordering, and the check runs at compile
// time.
constexpr bool win32TableIsSorted() {
  for (size_t i = 1; i < std::size(kWin32Errors); ++i) {
    if (kWin32Errors[i - 1].code >= kWin32Errors[i].code) return false;
  }
  return true;
}
static_assert(win32TableIsSorted());

// The mask leaves out the top severity bit, so both 0x80070002 and 0x00070002 pass the facility
// test below.
constexpr uint32_t kFacilityMask = 0x1FFF0000;
constexpr uint32_t kFacilityWin32 = 0x00070000;

}  // namespace

// lower_bound finds the first row whose code is not below the target, so gaps need the exact
// check: code 7 lands on the row for 8 and returns nullopt, and anything above 4390 reaches end.
std::optional<std::string_view> win32ErrorName(uint32_t code) {
  const auto* end = std::end(kWin32Errors);
  const auto* it = std::lower_bound(std::begin(kWin32Errors), end, code,
                                    [](const Win32Row& row, uint32_t value) { return row.code < value; });
  if (it == end || it->code != code) return std::nullopt;
  return it->name;
}

// Three tiers, tried in order: an exact HRESULT row, then a Win32 code wrapped in the facility,
// then hex. For example, 0x80070057 gives "E_INVALIDARG", 0x80070002 gives
// "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)", and 0x80070007 gives "0x80070007".
std::string hresultName(int32_t hr) {
  const auto value = static_cast<uint32_t>(hr);
  for (const auto& row : kHresults) {
    if (row.value == value) return std::string(row.name);
  }
  if ((value & kFacilityMask) == kFacilityWin32) {
    // The low 16 bits carry the Win32 code; if the table has no name for it, the code falls
    // through to hex rather than printing a wrapped number.
    if (auto name = win32ErrorName(value & 0xFFFF)) return fmt::format("HRESULT_FROM_WIN32({})", *name);
  }
  // Eight uppercase hex digits, zero-padded; for example, hr = -1 prints as 0xFFFFFFFF and hr = 5
  // as 0x00000005.
  return fmt::format("0x{:08X}", value);
}

}  // namespace vemo
