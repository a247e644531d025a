#include "bridge/id_set.h"

#include <algorithm>
#include <utility>

namespace vemo {

bool IdSet::insert(std::string_view id) {
  if (spare_.empty()) return set_.emplace(id).second;
  Set::node_type& node = spare_.back();
  node.value().assign(id);
  auto inserted = set_.insert(std::move(node));
  // Taken: the emptied handle goes; already there: the node comes back.
  if (inserted.inserted) {
    spare_.pop_back();
  } else {
    node = std::move(inserted.node);
  }
  return inserted.inserted;
}

bool IdSet::erase(std::string_view id) {
  const auto found = set_.find(id);
  if (found == set_.end()) return false;
  // A node holding a long id would keep that memory while spare.
  if (spare_.size() < maxSpareNodes && found->capacity() <= maxSpareIdBytes) {
    if (spare_.capacity() == 0) spare_.reserve(maxSpareNodes);
    spare_.push_back(set_.extract(found));
  } else {
    set_.erase(found);
  }
  return true;
}

std::vector<std::string_view> IdSet::sorted() const {
  std::vector<std::string_view> ids(set_.begin(), set_.end());
  std::sort(ids.begin(), ids.end());
  return ids;
}

void IdSet::clear() {
  // A burst's table of buckets goes with it; the next one grows its own.
  Set().swap(set_);
}

}  // namespace vemo
