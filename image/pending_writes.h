// The writes a walk has planned but not yet made, so that a read done ahead
// of its turn never sees bytes that an earlier write is still to change.
#ifndef SIEVEDISC_IMAGE_PENDING_WRITES_H_
#define SIEVEDISC_IMAGE_PENDING_WRITES_H_

#include <cstdint>
#include <map>

// Positions are the walk's own order: a read or write at a smaller position
// comes first in the one-at-a-time run.  Not safe for concurrent callers.
class PendingWrites {
 public:
  // Plans a write of `length` bytes at byte `offset` of the image, made at
  // walk position `position` (each position holds one write).
  void add(uint64_t position, uint64_t offset, uint64_t length);
  // The write at `position` has been made, or will not be.
  void remove(uint64_t position);
  // Whether a read of `length` bytes at byte `offset`, at walk position
  // `position`, sees what the one-at-a-time run sees: no write planned
  // before it overlaps those bytes.
  bool mayRead(uint64_t position, uint64_t offset, uint64_t length) const;
  bool empty() const { return writes_.empty(); }

 private:
  struct Extent {
    uint64_t offset;
    uint64_t length;
  };
  std::map<uint64_t, Extent> writes_;
};

#endif  // SIEVEDISC_IMAGE_PENDING_WRITES_H_
