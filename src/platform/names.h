// The file names a user sees in messages, as this platform spells them: the
// Windows program says "vemo.exe" and where it was installed; its POSIX twin
// names its own files and PATH, where it looks for an installed editor.
#pragma once

#include <string_view>

namespace vemo {

struct PlatformNames {
  std::string_view editor;           // "vemo.exe" / "vemo"
  std::string_view bridge;           // "vemo-mcp.exe" / "vemo-mcp"
  std::string_view installedEditor;  // where else the editor is looked for: "as installed" / "on PATH"
  std::string_view editorLibrary;    // the editor's companion library: "libvemodll.dll" / "libvemodll.so"
};

extern const PlatformNames platformNames;

}  // namespace vemo
