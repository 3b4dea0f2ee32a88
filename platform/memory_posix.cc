#include "platform/memory.h"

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

constexpr size_t kLargePage = size_t{2} << 20;

}  // namespace

void* allocateBuffer(size_t length) {
  if (length < kLargePage) return std::malloc(length);
  // Aligned so that the whole of the block but its tail can be large pages.
  void* memory = nullptr;
  if (posix_memalign(&memory, kLargePage, length) != 0) return nullptr;
  // Only advice: where the system keeps large pages off, or has none free,
  // the block is made of small pages as any other.
  madvise(memory, length & ~(kLargePage - 1), MADV_HUGEPAGE);
  return memory;
}

#else

void* allocateBuffer(size_t length) { return std::malloc(length); }

#endif

void releaseBuffer(void* memory) { std::free(memory); }
