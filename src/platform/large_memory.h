#pragma once
// Memory for big arrays read at scattered places (the search index of a large
// catalog): backed by huge pages where the system offers them, so a lookup
// does not pay a page-table walk for each row it touches. And the memory a big
// job leaves behind, given back.
#include <cstddef>
#include <new>

namespace tallix::platform {

// Sizes below this get ordinary memory: a huge page is 2 MiB, so up to that
// much of each array would be wasted, and a few MiB are within the reach of
// the ordinary address-translation caches anyway.
inline constexpr size_t kLargeMemoryThreshold = size_t{16} << 20;

void* allocateLarge(size_t bytes);  // throws std::bad_alloc
void freeLarge(void* memory, size_t bytes) noexcept;

// Gives the system back the memory the allocator keeps after a big job (a
// catalog parsed, indexed or saved): freed blocks otherwise stay resident in
// the pools of the threads that freed them, hundreds of MiB for a large catalog.
void releaseFreedMemory() noexcept;

// For std::vector and std::basic_string holding such arrays.
template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(allocateLarge(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { freeLarge(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const noexcept { return true; }
};

}  // namespace tallix::platform
