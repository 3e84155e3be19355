#include "platform/large_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>

namespace tallix::platform {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
size_t roundedUp(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
}  // namespace

void* allocateLarge(size_t bytes) {
  if (bytes < kLargeMemoryThreshold) {
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
  }
  // Aligned to a huge page and advised before the first touch, so the pages
  // come in huge when "transparent huge pages" is on "madvise" (Debian's
  // default); where they are off this is ordinary memory.
  void* p = std::aligned_alloc(kHugePage, roundedUp(bytes));
  if (!p) throw std::bad_alloc();
  madvise(p, roundedUp(bytes), MADV_HUGEPAGE);
  return p;
}

void freeLarge(void* memory, size_t) noexcept { std::free(memory); }

// glibc keeps freed memory in each thread's arena; trimming also hands back
// the free pages inside them, not only those at the top.
void releaseFreedMemory() noexcept { malloc_trim(0); }

}  // namespace tallix::platform
