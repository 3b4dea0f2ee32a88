#include "platform/memory.h"

#include <cstdint>
// Any C library header tells whether this is glibc.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

void keepFreedMemory() {
#if defined(__GLIBC__)
  // glibc trims the heap top once 128 KiB lie free there; zlib's streams
  // alone pass that at every file.
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}

#if defined(__linux__) && defined(MADV_HUGEPAGE)

namespace {

constexpr uintptr_t kLargePage = uintptr_t{2} << 20;

// Only advice: where the system keeps large pages off, or has none free,
// the block is made of small pages as any other.  Only the large pages
// wholly inside the block are asked for, so that nothing outside its
// length is ever backed.
void adviseLargePages(void* memory, size_t length) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
  const uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (start + length) & ~(kLargePage - 1);
  if (end > first) {
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  }
}

}  // namespace

void* allocateBuffer(size_t length) {
  void* memory = std::malloc(length);
  if (memory != nullptr && length >= kLargePage) {
    adviseLargePages(memory, length);
  }
  return memory;
}

#else

void* allocateBuffer(size_t length) { return std::malloc(length); }

#endif

void* shrinkBuffer(void* memory, size_t length) {
  return std::realloc(memory, length > 0 ? length : 1);
}

void releaseBuffer(void* memory) { std::free(memory); }
