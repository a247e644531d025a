/*
 * Records the value, or its absence, before the first set; the destructor hands that to setEnv,
 * where nullptr unsets.
 */
#include "support/scoped_env.h"

#include "platform/environment.h"

namespace vemo::testing {

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name), old_(environmentValue(name)) {
  setEnv(name, value);
}

ScopedEnv::~ScopedEnv() { setEnv(name_.c_str(), old_ ? old_->c_str() : nullptr); }

}  // namespace vemo::testing
