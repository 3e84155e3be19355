#include "platform/large_memory.h"

#include <malloc.h>
#include <windows.h>

#include <cstdlib>

namespace tallix::platform {

// Large pages on Windows need the "lock pages in memory" right, which a
// cashier's account does not have: big arrays get whole reserved and committed
// regions of their own, returned to the system as soon as they are freed.
void* allocateLarge(size_t bytes) {
  if (bytes < kLargeMemoryThreshold) {
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
  }
  void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!p) throw std::bad_alloc();
  return p;
}

void freeLarge(void* memory, size_t bytes) noexcept {
  if (!memory) return;
  if (bytes < kLargeMemoryThreshold)
    std::free(memory);
  else
    VirtualFree(memory, 0, MEM_RELEASE);
}

// The C runtime's heap gives back the free blocks it can.
void releaseFreedMemory() noexcept { _heapmin(); }

}  // namespace tallix::platform
