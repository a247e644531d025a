// The manifest read in one pass over its text, without a document: what the
// bridge does at every start. Only for the manifest reader and its tests.
#pragma once

#include "manifest/manifest.h"

#include <optional>
#include <string_view>

namespace vemo {

// The manifest the document reader (parseManifestFromDocument) would make
// of `text`, read straight from the text, each schema kept as its own bytes
// when they are already what that reader would write for it. Empty whenever
// the text holds anything it does not take as certain: a \u escape, a number
// other than a plain integer in a schema, a member named twice, nesting past
// a few levels, or any rule broken; the document reader then decides.
std::optional<MCPManifest> scanManifest(std::string_view text);

// The reader through a document, for every manifest the scan does not take.
std::optional<MCPManifest> parseManifestFromDocument(std::string_view text);

}  // namespace vemo
