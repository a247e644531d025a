#include "support/scratch_dir.h"

#include <random>
#include <string>
#include <system_error>

#include "support/unique_name.h"

namespace vemo::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  // The random part keeps a folder left behind by a crashed run with the
  // same process id from being reused.
  std::random_device random;
  path_ = fs::temp_directory_path() / (uniqueName("vemo-test") + "-" + std::to_string(random()));
  fs::remove_all(path_);
  fs::create_directories(path_);
  path_ = fs::canonical(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace vemo::testing
