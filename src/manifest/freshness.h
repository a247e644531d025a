// Where the manifest lives, whether it is current (program version and the
// stamp of the editor build that wrote it), the lock that serialises the
// check between bridge processes, and the regeneration through the editor.
#pragma once

#include "manifest/manifest.h"
#include "platform/paths.h"
#include "platform/process_lock.h"
#include "wire/message_limit.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vemo {

// "<data folder beside the executable>/mcp_manifest.json" when that folder
// holds "store-settings-here.txt", else the per-user "vemo" data folder's.
// `creation` says whether finding the per-user folder may create its known
// folder (start-up) or must leave everything as it is (the set-up check).
std::filesystem::path manifestPath(FolderCreation creation = FolderCreation::Create);
// manifestPath with the folders given: `userFolder` is asked only when the
// local data folder is not used (asking may create the known folder).
std::filesystem::path manifestPathFor(const std::filesystem::path& executableFolder,
                                      const std::function<std::filesystem::path()>& userFolder);
// True when any entry named "store-settings-here.txt" exists in `dataFolder`.
bool usesLocalDataFolder(const std::filesystem::path& dataFolder);

// "<size>:<last-write time>", the time in 100-ns ticks since 1601-01-01 UTC
// (a Windows file time); empty when either cannot be read. The editor writes
// the same text, so both must compute it alike.
std::string fileStamp(const std::filesystem::path& path);
// The editor's stamp, followed by ";" and the stamp of the companion library
// beside it when that exists; empty when the editor's cannot be read. Links
// are resolved first: the library is looked for beside the file itself.
std::string executableStamp(const std::filesystem::path& editorExecutable);
// "libvemodll.dll" on Windows, "libvemodll.so" on POSIX.
extern const char* const editorLibraryName;

// The largest manifest read: the message limit, since nothing larger could
// be served in a message anyway.
inline constexpr uint64_t maxManifestBytes = maxMessageBytes;

// All bytes of the file, which must be a regular file of at most
// maxManifestBytes. Throws std::runtime_error "File '{}' does not exist",
// "Cannot open '{}' for reading" (a folder, or no access), the same with ": it
// is not a regular file" (a FIFO, a device), or "Cannot read '{}': it is
// larger than {} bytes" (the limit); a filesystem_error when the file cannot be
// queried, or a std::system_error on a read error. Nothing else happens: no
// message, no lock.
std::string readWholeFile(const std::filesystem::path& path);

// The editor build a manifest must have been written by: the editor the
// bridge would start, and its stamp. Both empty when no editor is found.
struct EditorBuild {
  std::filesystem::path executable;
  std::string stamp;
};
EditorBuild installedEditorBuild();

// What the manifest at a path is, as start-up judges it.
enum class ManifestState { Current, Missing, Invalid, Stale, OtherBuild };
struct ManifestCheck {
  ManifestState state = ManifestState::Missing;
  // The diagnostic start-up reports for a manifest that is not current.
  std::string diagnostic;
  // For a readable file that is not a manifest: why not (not JSON, and
  // where; or JSON of another shape). The diagnostic says it after
  // "invalid manifest: ".
  std::string invalidReason;
  // The file's content whenever it is a manifest, current or not.
  std::optional<MCPManifest> manifest;
};
// Reads and judges the manifest at `path` without reporting anything, so
// that start-up and the set-up check come to the same verdict.
ManifestCheck checkManifest(const std::filesystem::path& path);

// The manifest at `path` when it is readable, well-formed, for this version
// and written by the editor build we would start. Reports why not.
std::optional<MCPManifest> loadManifest(const std::filesystem::path& path);

// Holds the inter-process manifest lock for its lifetime (Windows: the mutex
// "Local\vemo-mcp-manifest"; POSIX: flock on the runtime directory's
// "vemo-mcp-manifest.lock"). When the lock cannot be had within the wait,
// this is reported and the holder goes on without it.
class ManifestLock {
 public:
  ManifestLock();
  bool owned() const { return lock_.state() == LockState::Owned; }

  // The 60,000 ms bound of the wait; tests shorten it.
  static void setWaitForTesting(std::chrono::milliseconds wait);

 private:
  ProcessLock lock_;
};

// The manifest for start-up: loaded under the lock and, when it is missing or
// stale and `regenerate` allows, written afresh by the editor and loaded
// again. Never stops start-up: empty when no usable manifest results.
std::optional<MCPManifest> ensureManifest(bool regenerate);
// ensureManifest for a manifest at `path`.
std::optional<MCPManifest> ensureManifestAt(const std::filesystem::path& path, bool regenerate);

}  // namespace vemo
