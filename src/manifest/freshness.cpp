// The manifest freshness check: location, stamps, the lock, reading, the
// version and stamp comparison, and the regeneration sequence.

#include "manifest/freshness.h"

#include "version/version.h"
#include "json/json.h"
#include "platform/launcher.h"
#include "platform/diagnostics.h"
#include "platform/file_time.h"
#include "platform/names.h"
#include "platform/opened_file.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <rapidjson/error/en.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace vemo {

const char* const editorLibraryName = platformNames.editorLibrary.data();

namespace {

std::chrono::milliseconds& lockWait() {
  static std::chrono::milliseconds wait{60000};
  return wait;
}

}  // namespace

bool usesLocalDataFolder(const std::filesystem::path& dataFolder) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::status(dataFolder / "store-settings-here.txt", error));
}

std::filesystem::path manifestPathFor(const std::filesystem::path& executableFolder,
                                      const std::function<std::filesystem::path()>& userFolder) {
  const std::filesystem::path dataFolder = executableFolder / "data";
  if (usesLocalDataFolder(dataFolder)) return dataFolder / "mcp_manifest.json";
  return userFolder() / "mcp_manifest.json";
}

std::filesystem::path manifestPath(FolderCreation creation) {
  return manifestPathFor(executableDir(), [creation] { return appDataFolder("vemo", false, creation); });
}

std::string fileStamp(const std::filesystem::path& path) {
  const std::optional<FileSizeAndTime> file = fileSizeAndTime(path);
  return file ? fmt::format("{}:{}", file->size, file->lastWrite) : std::string();
}

void ManifestLock::setWaitForTesting(std::chrono::milliseconds wait) { lockWait() = wait; }

ManifestLock::ManifestLock() : lock_("vemo-mcp-manifest", lockWait()) {
  switch (lock_.state()) {
    case LockState::Owned:
      return;
    case LockState::NotCreated:
      reportError(lock_.reason().empty()
                      ? fmt::format("cannot create the manifest lock (error {})", lock_.systemError())
                      : fmt::format("cannot create the manifest lock: {}", lock_.reason()));
      return;
    case LockState::NotOwned:
      reportError("cannot lock the manifest; continuing without the lock");
      return;
  }
}

std::string executableStamp(const std::filesystem::path& editorExecutable) {
  // The editor reached through a link (on PATH, beside the bridge) is the
  // file the link names, and its library lies beside that file: the editor
  // itself stamps the executable it runs from, so both sides must mean the
  // same folder or no manifest ever matches.
  const std::filesystem::path editor = resolvedPath(editorExecutable);
  std::string stamp = fileStamp(editor);
  if (stamp.empty()) return stamp;
  const std::string library = fileStamp(editor.parent_path() / editorLibraryName);
  if (!library.empty()) {
    stamp.push_back(';');
    stamp.append(library);
  }
  return stamp;
}

std::string readWholeFile(const std::filesystem::path& path) {
  // Opened first, and judged by what was opened: a check by path before the
  // open could pass a file that a FIFO then replaces, and the open would
  // wait for a writer with the manifest lock held, and every bridge of the
  // user with it. The open itself never waits.
  OpenedFile file(path);
  if (!file.isOpen()) {
    // Why not, as the path's status says (nothing is read on this path).
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
      throw std::runtime_error(fmt::format("File '{}' does not exist", pathToUtf8(path)));
    }
    // Anything else that stops the query (a link loop, a refused folder) is
    // reported as the failed "exists" query it is.
    if (error) throw std::filesystem::filesystem_error("exists", path, error);
    throw std::runtime_error(fmt::format("Cannot open '{}' for reading", pathToUtf8(path)));
  }
  switch (file.kind()) {
    case OpenedFileKind::Regular:
      break;
    case OpenedFileKind::Directory:
      // A folder opens fine on POSIX and only fails at the first read.
      throw std::runtime_error(fmt::format("Cannot open '{}' for reading", pathToUtf8(path)));
    case OpenedFileKind::Other:
      // Only a regular file ends: a FIFO waits for a writer, and a device
      // such as /dev/zero never stops giving bytes.
      throw std::runtime_error(fmt::format("Cannot open '{}' for reading: it is not a regular file", pathToUtf8(path)));
  }
  // Nothing larger could be served in a message anyway; refusing it up front
  // keeps a stray huge file from costing its size in memory several times.
  const auto tooLarge = [&path] {
    return std::runtime_error(
        fmt::format("Cannot read '{}': it is larger than {} bytes", pathToUtf8(path), maxManifestBytes));
  };
  const std::optional<std::uint64_t> size = file.size();
  if (size && *size > maxManifestBytes) throw tooLarge();
  // Read straight into the result, sized by the query above and one byte
  // more, so the whole file usually arrives in one read into one buffer: at
  // start-up every page touched is a page fault. The byte more shows a file
  // that grew since; the rest of it is read in blocks.
  std::string bytes;
  std::size_t want = size ? static_cast<std::size_t>(*size) + 1 : 65536;
  for (;;) {
    const std::size_t held = bytes.size();
    bytes.resize(held + want);
    std::size_t got = 0;
    // A read may return less than asked before the end.
    while (got < want) {
      const std::size_t more = file.read(bytes.data() + held + got, want - got);
      if (more == 0) break;
      got += more;
    }
    bytes.resize(held + got);
    // The size above may be out of date by now: the limit holds for what
    // was really read, too.
    if (bytes.size() > maxManifestBytes) throw tooLarge();
    if (got < want) break;
    want = 65536;
  }
  return bytes;
}

EditorBuild installedEditorBuild() {
  EditorBuild build;
  build.executable = findEditorExecutable();
  if (!build.executable.empty()) build.stamp = executableStamp(build.executable);
  return build;
}

namespace {

// Only called for text parseManifest refused: a person setting things up
// wants to know where it breaks.
std::string whyNotAManifest(const std::string& bytes) {
  JsonDocument document;
  jsonParse(document, bytes);
  if (document.HasParseError()) {
    return fmt::format("not JSON: {} (at byte {})", rapidjson::GetParseError_En(document.GetParseError()),
                       document.GetErrorOffset());
  }
  return "JSON, but not in the manifest format";
}

}  // namespace

ManifestCheck checkManifest(const std::filesystem::path& path) {
  ManifestCheck check;
  check.state = ManifestState::Invalid;
  try {
    const std::string bytes = readWholeFile(path);
    check.manifest = parseManifest(bytes);
    if (!check.manifest) {
      check.invalidReason = whyNotAManifest(bytes);
      check.diagnostic = fmt::format("invalid manifest: {}", check.invalidReason);
      return check;
    }
    if (check.manifest->version != bridgeVersion()) {
      check.state = ManifestState::Stale;
      check.diagnostic =
          fmt::format("manifest version mismatch: expected '{}', got '{}'", bridgeVersion(), check.manifest->version);
      return check;
    }
    const EditorBuild editor = installedEditorBuild();
    if (!editor.executable.empty() && editor.stamp != check.manifest->executable_stamp) {
      check.state = ManifestState::OtherBuild;
      check.diagnostic = "the manifest was written by another VEMO executable";
      return check;
    }
    check.state = ManifestState::Current;
  } catch (const std::exception& e) {
    check.diagnostic = fmt::format("failed to read manifest: {}", sanitizeUtf8(e.what()));
    // The text says why either way; only a file that is not there at all
    // counts as missing rather than unreadable.
    std::error_code error;
    if (!check.manifest && std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found) {
      check.state = ManifestState::Missing;
    }
  }
  return check;
}

std::optional<MCPManifest> loadManifest(const std::filesystem::path& path) {
  ManifestCheck check = checkManifest(path);
  if (check.state == ManifestState::Current) return std::move(check.manifest);
  if (!check.diagnostic.empty()) reportError(check.diagnostic);
  return std::nullopt;
}

std::optional<MCPManifest> ensureManifestAt(const std::filesystem::path& path, bool regenerate) {
  const ManifestLock lock;  // held until every read below is done
  std::optional<MCPManifest> manifest = loadManifest(path);
  if (manifest || !regenerate) return manifest;
  reportError("writing the MCP manifest");
  try {
    const std::string pathText = pathToUtf8(path);
    std::string error;
    // Nothing reaches the host until the editor is done, and some hosts
    // begin without the tools after a few seconds and say nothing: the
    // host's log is where a person finds out why. Said only once the editor
    // runs, since a failed start waits for nothing.
    constexpr uint32_t writeWaitMs = 30000;
    const auto waiting = [] {
      reportError(fmt::format(
          "waiting at most {} s for VEMO to write the manifest before answering the host (the first start after an "
          "install or update)",
          writeWaitMs / 1000));
    };
    if (!launchEditor({"--write-mcp-manifest", pathText}, writeWaitMs, error, nullptr, waiting)) {
      reportError(error);
      return std::nullopt;
    }
    manifest = loadManifest(path);
    if (!manifest) reportError(fmt::format("the MCP manifest in '{}' is still missing or outdated", pathText));
    return manifest;
  } catch (const std::exception& e) {
    // A path that has no UTF-8 form cannot be handed to the editor; start-up
    // goes on without a manifest, as after any other failure here.
    reportError(fmt::format("failed to read manifest: {}", sanitizeUtf8(e.what())));
    return std::nullopt;
  }
}

std::optional<MCPManifest> ensureManifest(bool regenerate) { return ensureManifestAt(manifestPath(), regenerate); }

}  // namespace vemo
