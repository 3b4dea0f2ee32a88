#include "image/walk/read_gate.h"

namespace {

bool overlap(uint64_t a, uint64_t aLength, uint64_t b, uint64_t bLength) {
  return aLength > 0 && bLength > 0 && a < b + bLength && b < a + aLength;
}

}  // namespace

void ReadGate::planWrite(WalkStep step, uint64_t offset, uint64_t length) {
  writes_[step] = Extent{offset, length};
}

void ReadGate::writeDone(WalkStep step) { writes_.erase(step); }

bool ReadGate::mayRead(WalkStep step, uint64_t offset, uint64_t length) const {
  // Only the few writes in flight are held, so a plain scan is enough.
  for (auto it = writes_.begin(); it != writes_.end() && it->first < step;
       ++it) {
    if (overlap(it->second.offset, it->second.length, offset, length)) {
      return false;
    }
  }
  return true;
}
