// Reads arbitrary bytes as a manifest: all or nothing, never a crash; and
// the one-pass reader, where it takes a text, makes of it what the document
// reader makes.
#include "manifest/manifest.h"
#include "manifest/manifest_scan.h"

#include <cstdlib>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vemo::parseManifest(text);
  if (const auto scanned = vemo::scanManifest(text)) {
    if (scanned != vemo::parseManifestFromDocument(text)) std::abort();
  }
  return 0;
}
