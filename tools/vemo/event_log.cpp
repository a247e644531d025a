// Appending event lines to the shared log file.
#include "event_log.h"

#include <string>

#include "system.h"

namespace vemo::editor {

void EventLog::write(std::string_view text) {
  if (!enabled()) return;
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  // Within this process the mutex keeps lines whole; between processes the
  // single append-mode write does.
  std::lock_guard<std::mutex> lock(mutex_);
  appendToFile(file_, line);
}

}  // namespace vemo::editor
