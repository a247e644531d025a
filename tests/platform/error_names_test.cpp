// Symbolic names of Win32 errors and HRESULTs, including the rule order.
#include "platform/error_names.h"

#include <gtest/gtest.h>

namespace vemo {
namespace {

TEST(HresultName, FollowsTableThenWin32FacilityThenHex) {
  const struct {
    uint32_t value;
    const char* expected;
  } cases[] = {
      {0x00000000, "S_OK"},
      {0x80004005, "E_FAIL"},
      {0x887A0022, "DXGI_ERROR_NOT_CURRENTLY_AVAILABLE"},
      {0x80010106, "RPC_E_CHANGED_MODE"},
      // The table row wins over the Win32-facility rule.
      {0x80070005, "E_ACCESSDENIED"},
      {0x80070002, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
      // The severity bit is not looked at.
      {0x00070002, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
      {0x80071126, "HRESULT_FROM_WIN32(ERROR_NOT_A_REPARSE_POINT)"},
      {0x8007FFFF, "0x8007FFFF"},
      // Win32 facility with stray high facility bits is another facility.
      {0x80170002, "0x80170002"},
      {0x887A0003, "0x887A0003"},
      {0x00000002, "0x00000002"},
      {0xFFFFFFFF, "0xFFFFFFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hresultName(static_cast<int32_t>(c.value)), c.expected) << std::hex << c.value;
  }
}

TEST(Win32ErrorName, ExactLookupOnly) {
  EXPECT_EQ(win32ErrorName(0), "ERROR_SUCCESS");
  EXPECT_EQ(win32ErrorName(231), "ERROR_PIPE_BUSY");
  EXPECT_EQ(win32ErrorName(4390), "ERROR_NOT_A_REPARSE_POINT");
  EXPECT_EQ(win32ErrorName(7), std::nullopt);
  EXPECT_EQ(win32ErrorName(4391), std::nullopt);
  EXPECT_EQ(win32ErrorName(0x10002), std::nullopt);
}

}  // namespace
}  // namespace vemo
