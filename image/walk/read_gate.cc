/*
 * Holds each planned write by step and, unless empty, by start offset too; both maps must change
 * together, since mayRead finds candidates in one and their extents in the other.
 */
#include "image/walk/read_gate.h"

#include <algorithm>

namespace {

bool overlap(uint64_t a, uint64_t aLength, uint64_t b, uint64_t bLength) {
  return aLength > 0 && bLength > 0 && a < b + bLength && b < a + aLength;
}

}  // namespace

void ReadGate::planWrite(WalkStep step, uint64_t offset, uint64_t length) {
  // Replanning a step must drop its old offset entry first, or mayRead's writes_.at could later
  // throw on it.
  writeDone(step);
  writes_[step] = Extent{offset, length};
  if (length == 0) return;
  byOffset_.emplace(offset, step);
  longest_ = std::max(longest_, length);
}

void ReadGate::writeDone(WalkStep step) {
  const auto write = writes_.find(step);
  if (write == writes_.end()) return;
  const auto range = byOffset_.equal_range(write->second.offset);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == step) {
      byOffset_.erase(it);
      break;
    }
  }
  writes_.erase(write);
}

bool ReadGate::mayRead(WalkStep step, uint64_t offset, uint64_t length) const {
  if (length == 0) return true;
  // With longest_ 100, a read at 1150 scans from 1050: a write starting at 1000 ends by 1100.
  const uint64_t from = offset > longest_ ? offset - longest_ : 0;
  const uint64_t end =
      length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
  for (auto it = byOffset_.lower_bound(from);
       it != byOffset_.end() && it->first < end; ++it) {
    // An equal step passes too, as a file's read precedes its own write.
    if (it->second >= step) continue;
    const Extent& write = writes_.at(it->second);
    if (overlap(write.offset, write.length, offset, length)) return false;
  }
  return true;
}
