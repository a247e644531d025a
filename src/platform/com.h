// Enters a single-threaded COM apartment for the life of the guard (POSIX has
// no COM: entering always succeeds, the bookkeeping and messages stay).
#pragma once

namespace vemo {

class ComApartmentGuard {
 public:
  ComApartmentGuard();
  ~ComApartmentGuard();
  ComApartmentGuard(const ComApartmentGuard&) = delete;
  ComApartmentGuard& operator=(const ComApartmentGuard&) = delete;
  bool owns() const { return owns_; }

 private:
  bool owns_ = false;
};

}  // namespace vemo
