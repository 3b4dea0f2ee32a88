/*
 * Keeps one allocator block and its size in step: reserve gives up the contents to lower peak
 * memory, while grow briefly holds two blocks to carry bytes over.
 */
#include "image/walk/byte_buffer.h"

#include <cstring>
#include <limits>

#include "platform/memory.h"

namespace {

class SystemAllocator : public Allocator {
 public:
  void* allocate(size_t length) override { return allocateBuffer(length); }
  void release(void* memory) override { releaseBuffer(memory); }
  void* shrink(void* memory, size_t length) override {
    return shrinkBuffer(memory, length);
  }
};

}  // namespace

Allocator& Allocator::system() {
  static SystemAllocator allocator;
  return allocator;
}

ByteBuffer::~ByteBuffer() { allocator_.release(data_); }

void ByteBuffer::clear() {
  allocator_.release(data_);
  data_ = nullptr;
  size_ = 0;
}

void ByteBuffer::disown() {
  data_ = nullptr;
  size_ = 0;
}

void ByteBuffer::own(uint8_t* block, uint64_t size) {
  // Releases the old block, so `block` must not be the one already held.
  clear();
  data_ = block;
  size_ = size;
}

bool ByteBuffer::reserve(uint64_t length) {
  // An empty buffer asked for 0 bytes passes the size test, so the null check sends it on to
  // allocate.
  if (length <= size_ && data_ != nullptr) return true;
  if (length > std::numeric_limits<size_t>::max()) return false;
  // Drop the old block first, so the two never need memory at once.
  allocator_.release(data_);
  // Emptied before allocating, so a failure leaves no pointer to released memory.
  data_ = nullptr;
  size_ = 0;
  // One byte at least: a zero-length request must still give a usable block.
  void* memory = allocator_.allocate(length > 0 ? length : 1);
  if (memory == nullptr) return false;
  data_ = static_cast<uint8_t*>(memory);
  size_ = length;
  return true;
}

bool ByteBuffer::grow(uint64_t minimum, uint64_t keep) {
  if (minimum <= size_) return true;
  if (minimum > std::numeric_limits<size_t>::max()) return false;
  // Allocated before the old block goes, so failure leaves the contents intact.
  void* memory = allocator_.allocate(minimum);
  if (memory == nullptr) return false;
  // `keep` must not exceed the old size.
  if (keep > 0) std::memcpy(memory, data_, keep);
  allocator_.release(data_);
  data_ = static_cast<uint8_t*>(memory);
  size_ = minimum;
  return true;
}
