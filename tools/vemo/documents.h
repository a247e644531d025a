// The editor's open documents. One store per editor process, shared by all
// connections (several bridges may talk to one editor), so every access goes
// through its mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "canvas.h"

namespace vemo::editor {

struct IconDocument {
  std::string id;  // "doc1", "doc2", ...
  std::string name;
  std::string kind;  // "icon" or "cursor"
  Canvas canvas;
  bool modified = false;
  std::vector<Canvas> history;  // earlier states, oldest first, for undo
};

class DocumentStore {
 public:
  // The editor starts the way a desktop editor does: with one empty 32 x 32
  // icon, "Untitled", active.
  DocumentStore();

  // Runs `work` under the store's lock with the documents, the active id
  // and a creator for new documents.
  struct View {
    std::map<std::string, IconDocument>& documents;
    std::string& activeId;
    std::function<IconDocument&(std::string name, std::string kind, uint32_t width, uint32_t height)> create;
  };
  template <typename Work>
  auto withDocuments(Work&& work) {
    std::lock_guard<std::mutex> lock(mutex_);
    View view{documents_, activeId_,
              [this](std::string name, std::string kind, uint32_t width, uint32_t height) -> IconDocument& {
                return createLocked(std::move(name), std::move(kind), width, height);
              }};
    return work(view);
  }

  // Most undo steps kept per document.
  static constexpr size_t historyLimit = 100;

 private:
  IconDocument& createLocked(std::string name, std::string kind, uint32_t width, uint32_t height);

  std::mutex mutex_;
  std::map<std::string, IconDocument> documents_;
  std::string activeId_;
  uint64_t nextNumber_ = 1;
};

}  // namespace vemo::editor
