// Reads arbitrary bytes as a manifest: all or nothing, never a crash.
#include "manifest/manifest.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemo::parseManifest(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
