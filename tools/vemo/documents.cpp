// The editor's document store.
#include "documents.h"

namespace vemo::editor {

// Runs createLocked without the mutex, since no other thread can reach the store yet. The first
// document, doc1, becomes active.
DocumentStore::DocumentStore() { createLocked("Untitled", "icon", 32, 32); }

IconDocument& DocumentStore::createLocked(std::string name, std::string kind, uint32_t width, uint32_t height) {
  // The id comes from a counter that only grows. Callers hold the mutex.
  std::string id = "doc" + std::to_string(nextNumber_++);
  IconDocument doc{id, std::move(name), std::move(kind), Canvas(width, height), false, {}};
  activeId_ = id;
  return documents_.insert_or_assign(id, std::move(doc)).first->second;
}

}  // namespace vemo::editor
