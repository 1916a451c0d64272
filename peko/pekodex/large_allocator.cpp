#include "peko/pekodex/large_allocator.hpp"

#include <sys/mman.h>

#include <new>

namespace pekodex {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapped = false;
#else
constexpr bool kMapped = true;
#endif

size_t mapped_size(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

bool is_mapped(size_t bytes) { return kMapped && bytes >= kHugePage; }

}  // namespace

void* allocate_large(size_t bytes) {
  if (!is_mapped(bytes)) return ::operator new(bytes);
  const size_t size = mapped_size(bytes);
  if (size < bytes) throw std::bad_alloc();
  // One huge page more than needed, so that an aligned start lies inside;
  // the parts before and after it are given back at once.
  void* raw =
      ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = aligned + size;
  if (aligned > start) ::munmap(raw, aligned - start);
  if (start + size + kHugePage > end)
    ::munmap(reinterpret_cast<void*>(end), start + size + kHugePage - end);
  // Only a hint: without huge pages the mapping works with ordinary ones.
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void release_large(void* data, size_t bytes) {
  if (data == nullptr) return;
  if (!is_mapped(bytes)) {
    ::operator delete(data);
    return;
  }
  ::munmap(data, mapped_size(bytes));
}

}  // namespace pekodex
