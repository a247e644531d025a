// A set of id texts (compact JSON, compared byte for byte) that keeps the
// nodes it lets go of, so that a request and its answer passing through the
// bridge allocate nothing once the set has been as large as it gets.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vemo {

class IdSet {
 public:
  // True when the id was not there yet.
  bool insert(std::string_view id);
  // True when the id was there.
  bool erase(std::string_view id);
  bool contains(std::string_view id) const { return set_.find(id) != set_.end(); }
  std::size_t size() const { return set_.size(); }
  bool empty() const { return set_.empty(); }
  // The ids in ascending byte order; valid until the set changes.
  std::vector<std::string_view> sorted() const;
  void clear();

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  using Set = std::unordered_set<std::string, Hash, std::equal_to<>>;
  // Enough for the requests a client keeps in flight at once; a larger
  // burst gives its nodes back to the heap.
  static constexpr std::size_t maxSpareNodes = 256;
  static constexpr std::size_t maxSpareIdBytes = 64;

  Set set_;
  std::vector<Set::node_type> spare_;
};

}  // namespace vemo
