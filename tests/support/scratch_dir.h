// A fresh folder under the system's temporary folder, removed with
// everything in it at the end. Its name carries the process id, so tests
// running side by side as separate processes never share one.
#pragma once

#include <filesystem>

namespace vemo::testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The folder, canonical: tests compare it with paths the code resolves.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const char* name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace vemo::testing
