// Finding and starting the editor: beside the bridge or where it is installed,
// detached from the bridge, optionally waiting for it to finish.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vemo {

// An editor started without waiting for it, watched so that a connection
// attempt does not start a second one while the first is still coming up.
// Holds a process handle on Windows and a pidfd on POSIX; none when empty.
class StartedEditor {
 public:
  // The platform's handle of the process, closed when destroyed; each
  // platform's launcher defines it.
  struct Native;

  StartedEditor();
  ~StartedEditor();
  StartedEditor(const StartedEditor&) = delete;
  StartedEditor& operator=(const StartedEditor&) = delete;

  // Takes ownership of the handle (launcher only).
  void adopt(std::unique_ptr<Native> native);
  // True while the process runs; false when it ended or none is watched.
  bool running() const;
  void reset();
  // What a wait watches for the process's end: on POSIX its pidfd, on
  // Windows its process handle; -1 and null while none is watched.
  int exitDescriptor() const;
  void* exitHandle() const;

 private:
  std::unique_ptr<Native> native_;
};

// "vemo.exe" on Windows, "vemo" on POSIX.
extern const char* const editorExecutableName;

// The editor beside the bridge, else the installed one; empty when neither.
std::filesystem::path findEditorExecutable();
// The installed editor: Windows App Paths (HKCU, then HKLM); POSIX the first
// regular executable file named "vemo" in $PATH. Empty when none.
std::filesystem::path findEditorInAppPaths();

// Why the system would refuse to start `executable`, found without starting
// it, as the launch would word it ("Cannot start VEMO (error N)"); empty
// when nothing is seen in the way. POSIX: a file we may not execute, or one
// that is no program (neither ELF nor "#!"); Windows: a file that is no
// executable image.
std::string whyEditorCannotStart(const std::filesystem::path& executable);

// A command line that the Microsoft C runtime splits back into exactly these
// entries. With `firstIsProgram` the first entry is quoted as it stands.
// Throws IConvError for an entry that is not UTF-8.
std::u16string buildCommandLine(const std::vector<std::string>& entries, bool firstIsProgram);

// Starts the editor with `args`. Without a wait, true once the process was
// created. With a wait (milliseconds), true only when it also ended within the
// wait with exit status 0; one still running is left running. On failure
// `error` holds the reason. Without a wait, `started` (when given) watches
// the new editor. With a wait, `waiting` (when given) runs once the editor
// is running, just before the wait, so a caller can say that it waits only
// when it really does.
bool launchEditor(const std::vector<std::string>& args, std::optional<uint32_t> waitMs, std::string& error,
                  StartedEditor* started = nullptr, const std::function<void()>& waiting = {});

// launchEditor for a given executable (the launch without the lookup).
bool launchExecutable(const std::filesystem::path& executable, const std::vector<std::string>& args,
                      std::optional<uint32_t> waitMs, std::string& error, StartedEditor* started = nullptr,
                      const std::function<void()>& waiting = {});

}  // namespace vemo
