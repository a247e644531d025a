// Environment variables for tests. A ScopedEnv sets (or unsets) a variable
// and puts back what was there before when it ends, including "not set", so
// no test leaks its environment into the next one or into the children the
// next one starts.
#pragma once

#include <optional>
#include <string>

namespace vemo::testing {

// Sets `name` to `value` for this process and the children it starts;
// nullptr unsets it.
void setEnv(const char* name, const char* value);

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the value again; the end still restores the one found first.
  void set(const char* value) { setEnv(name_.c_str(), value); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace vemo::testing
