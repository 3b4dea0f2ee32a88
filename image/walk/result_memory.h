// Where a file's work keeps the bytes that wait for their commit while its
// worker goes on to other files.
#ifndef SIEVEDISC_IMAGE_WALK_RESULT_MEMORY_H_
#define SIEVEDISC_IMAGE_WALK_RESULT_MEMORY_H_

#include <cstdint>
#include <memory>

#include "image/walk/byte_buffer.h"

class ResultMemory {
 public:
  virtual ~ResultMemory() = default;
  // A buffer holding the first `length` bytes of `from`, one of the
  // worker's buffers: `from`'s own block where that saves a copy (`from`
  // is then left empty, to grow again for a later file), else a copy.
  // Null when the memory cannot be had.
  virtual std::unique_ptr<ByteBuffer> keep(ByteBuffer& from,
                                           uint64_t length) = 0;
};

#endif  // SIEVEDISC_IMAGE_WALK_RESULT_MEMORY_H_
