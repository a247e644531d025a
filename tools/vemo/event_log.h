// The editor's event log (VEMO_EDITOR_LOG): one line per event, appended with
// open-append-close so that several editors, and a test reading the file at
// any moment, can share it. The line formats are a contract with the
// end-to-end tests; docs/editor-protocol.md lists them.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

namespace vemo::editor {

class EventLog {
 public:
  // An empty path switches logging off.
  explicit EventLog(std::filesystem::path file) : file_(std::move(file)) {}

  bool enabled() const { return !file_.empty(); }

  // Appends the text and a newline. Safe from any thread; a failed write is
  // ignored (the log is a test aid, never a reason to stop serving).
  void write(std::string_view text);

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
};

}  // namespace vemo::editor
