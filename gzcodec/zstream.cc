#include "gzcodec/zstream.h"

#include <atomic>
#include <cstring>

namespace {

// Streams start on any thread of a run, so the choice is read atomically.
std::atomic<const ZlibAllocator*> allocatorInPlace{nullptr};

}  // namespace

void useZlibAllocator(const ZlibAllocator* allocator) {
  allocatorInPlace.store(allocator);
}

void prepareZStream(z_stream& stream) {
  std::memset(&stream, 0, sizeof stream);
  const ZlibAllocator* allocator = allocatorInPlace.load();
  if (allocator == nullptr) return;
  stream.zalloc = allocator->zalloc;
  stream.zfree = allocator->zfree;
  stream.opaque = allocator->opaque;
}
