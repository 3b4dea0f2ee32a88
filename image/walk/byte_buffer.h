// Memory for one file's bytes, taken from an allocator that tests can make
// fail.
#ifndef SIEVEDISC_IMAGE_WALK_BYTE_BUFFER_H_
#define SIEVEDISC_IMAGE_WALK_BYTE_BUFFER_H_

#include <cstddef>
#include <cstdint>

#include "util/growable_room.h"

class Allocator {
 public:
  virtual ~Allocator() = default;
  // Null when the memory cannot be had.  The memory is not cleared.
  virtual void* allocate(size_t length) = 0;
  virtual void release(void* memory) = 0;
  // Makes a block hold only its first `length` bytes (no more than it
  // has): the block, which may have moved, or null, with the block as it
  // was, where the allocator cannot.
  virtual void* shrink(void* memory, size_t length) {
    (void)memory;
    (void)length;
    return nullptr;
  }

  // The process's buffer memory (allocateBuffer): large blocks stay
  // untouched, and so cost nothing, until they are written.
  static Allocator& system();
};

// A block of bytes that is only ever enlarged, so that one set of buffers
// serves every file of a run.  Its contents are not cleared.
class ByteBuffer : public GrowableRoom {
 public:
  explicit ByteBuffer(Allocator& allocator) : allocator_(allocator) {}
  ~ByteBuffer() override;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Makes room for at least `length` bytes; what the buffer held is lost
  // when it has to move.  False when the memory cannot be had.
  bool reserve(uint64_t length);

  // Gives the memory back; the buffer is then empty.
  void clear();

  // Whether its blocks come from `allocator`.
  bool takesFrom(const Allocator& allocator) const {
    return &allocator_ == &allocator;
  }
  // Forgets its block, which another buffer owns now; the buffer is then
  // empty.
  void disown();
  // Takes on `block` of `size` bytes, which its allocator has taken on
  // from another's; what it held is released.
  void own(uint8_t* block, uint64_t size);

  uint8_t* data() override { return data_; }
  uint64_t size() const override { return size_; }
  bool grow(uint64_t minimum, uint64_t keep) override;

 private:
  Allocator& allocator_;
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

#endif  // SIEVEDISC_IMAGE_WALK_BYTE_BUFFER_H_
