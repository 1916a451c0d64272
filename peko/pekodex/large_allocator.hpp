// Storage for the large arrays of a build (genome planes, bucket counters,
// suffix batches, the seed table). Each array of at least one huge page is
// a mapping of its own, aligned to the huge page size and marked for huge
// pages: filling a fresh array then faults once per 2 MiB instead of once
// per 4 KiB, which on a 10 Mb genome is a good part of the run time. Freed
// arrays go straight back to the system, so the phases of a build do not
// pile up in the heap. Sanitizer builds keep the ordinary allocator, whose
// bounds they check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pekodex {

void* allocate_large(size_t bytes);
void release_large(void* data, size_t bytes);

template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(allocate_large(n * sizeof(T))); }
  void deallocate(T* data, size_t n) { release_large(data, n * sizeof(T)); }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const {
    return true;
  }
};

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace pekodex
