// "--write-mcp-manifest PATH": the editor describes itself to the bridge in
// mcp_manifest.json. The content is the sample manifest built into the
// program, with the two members the bridge checks filled in for this build.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vemo::editor {

// The sample manifest text built into the program.
std::string_view builtInManifest();

// The manifest text: `sample` with "version" and "executable_stamp" set to
// the given texts (kept in place when present, appended otherwise) and every
// other member as it stands, pretty-printed. Throws std::runtime_error when
// the sample is not a JSON object.
std::string buildManifestText(std::string_view sample, std::string_view version, std::string_view stamp);

// Writes the text to `path`: parent folders are created, the bytes go to a
// temporary file beside it, which then replaces `path` in one step, so a
// bridge reading concurrently never sees half a manifest. False with `error`
// set on failure (the temporary file is removed).
bool writeManifestFile(const std::filesystem::path& path, std::string_view text, std::string& error);

}  // namespace vemo::editor
