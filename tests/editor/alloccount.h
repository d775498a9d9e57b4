// Counts the allocations through operator new of the calling thread while a counter is active,
// for the tests that the hot paths of a paint allocate nothing.
#pragma once

#include <cstddef>

namespace vorn::test {

class AllocCount {
 public:
  AllocCount();
  ~AllocCount();
  size_t count() const;
};

}  // namespace vorn::test
