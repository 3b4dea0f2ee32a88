#include "platform/memory.h"

#include <cstdlib>

// The Windows heap keeps freed blocks for reuse on its own.
void keepFreedMemory() {}

// Large pages on Windows need a privilege an operator's account seldom has,
// so buffers come from the heap as any other memory.
void* allocateBuffer(size_t length) { return std::malloc(length); }

void* shrinkBuffer(void* memory, size_t length) {
  return std::realloc(memory, length > 0 ? length : 1);
}

void releaseBuffer(void* memory) { std::free(memory); }
