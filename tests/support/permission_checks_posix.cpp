// POSIX: CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH leave this thread's
// effective set (they stay permitted, so they can come back), and
// SECBIT_NOROOT keeps exec from handing a root child the full set.
#include "support/permission_checks.h"

#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vemo::testing {

namespace {

// Reads or writes this thread's capability sets with the raw syscall, header version 3 (two 32-bit
// words) and pid 0 for the caller; true on success.
bool capabilities(__user_cap_data_struct* data, bool set) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

}  // namespace

// The capability words and securebits as found, so that the destructor can put both back.
struct PermissionChecksEnforced::Saved {
  __user_cap_data_struct capabilities[_LINUX_CAPABILITY_U32S_3]{};
  int secureBits = 0;
};

PermissionChecksEnforced::PermissionChecksEnforced() {
  // A non-root user is left alone: saved_ stays null, problem_ stays empty and the destructor does
  // nothing.
  if (::geteuid() != 0) return;
  auto saved = std::make_unique<Saved>();
  const int bits = ::prctl(PR_GET_SECUREBITS);
  // Securebits change before the capabilities; if the capset below fails, the old bits are put
  // back, so a failure leaves neither change in place.
  if (!capabilities(saved->capabilities, false) || bits < 0 ||
      ::prctl(PR_SET_SECUREBITS, static_cast<unsigned long>(bits) | SECBIT_NOROOT) != 0) {
    problem_ = std::string("cannot give up root's file access: ") + std::strerror(errno);
    return;
  }
  saved->secureBits = bits;
  __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3]{};
  std::memcpy(lowered, saved->capabilities, sizeof lowered);
  // Both capability numbers are below 32, so they sit in word 0; only the effective set loses
  // them, and the permitted set keeps them for the restore.
  lowered[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
  if (!capabilities(lowered, true)) {
    problem_ = std::string("cannot give up root's file access: ") + std::strerror(errno);
    ::prctl(PR_SET_SECUREBITS, static_cast<unsigned long>(bits));
    return;
  }
  saved_ = std::move(saved);
}

PermissionChecksEnforced::~PermissionChecksEnforced() {
  if (!saved_) return;
  // Undoes the constructor in reverse order: capabilities first, then the securebits saved before
  // NOROOT was added.
  capabilities(saved_->capabilities, true);
  ::prctl(PR_SET_SECUREBITS, static_cast<unsigned long>(saved_->secureBits));
}

}  // namespace vemo::testing
