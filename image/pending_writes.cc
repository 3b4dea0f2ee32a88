#include "image/pending_writes.h"

namespace {

bool overlap(uint64_t a, uint64_t aLength, uint64_t b, uint64_t bLength) {
  return aLength > 0 && bLength > 0 && a < b + bLength && b < a + aLength;
}

}  // namespace

void PendingWrites::add(uint64_t position, uint64_t offset, uint64_t length) {
  writes_[position] = Extent{offset, length};
}

void PendingWrites::remove(uint64_t position) { writes_.erase(position); }

bool PendingWrites::mayRead(uint64_t position, uint64_t offset,
                            uint64_t length) const {
  // Only the few writes in flight are held, so a plain scan is enough.
  for (auto it = writes_.begin(); it != writes_.end() && it->first < position;
       ++it) {
    if (overlap(it->second.offset, it->second.length, offset, length)) {
      return false;
    }
  }
  return true;
}
