// Windows: an administrator's token is not used to pass access checks here,
// so there is nothing to give up.
#include "support/permission_checks.h"

namespace vemo::testing {

struct PermissionChecksEnforced::Saved {};

PermissionChecksEnforced::PermissionChecksEnforced() = default;
PermissionChecksEnforced::~PermissionChecksEnforced() = default;

}  // namespace vemo::testing
