#include "platform/memory.h"

// Any C library header tells whether this is glibc.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void keepFreedMemory() {
#if defined(__GLIBC__)
  // glibc trims the heap top once 128 KiB lie free there; zlib's streams
  // alone pass that at every file.
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}
