// Which reads of the image may be made ahead of their turn, so that a walk
// that works on several files at once reads exactly what a walk of one
// file after another reads.
#ifndef SIEVEDISC_IMAGE_WALK_READ_GATE_H_
#define SIEVEDISC_IMAGE_WALK_READ_GATE_H_

#include <cstdint>
#include <map>

// A step of the walk: the walk's reads and writes numbered in the order a
// one-at-a-time walk makes them.  Each directory block takes one step for
// its read, then one for each file it lists that the walk works on (the
// file's read and its write), then one for its write-back; the next block
// goes on from there.  A step number is never a byte offset.
using WalkStep = uint64_t;

// Hands out the steps and holds the writes planned but not yet made: a
// read at step s may be made now only when no write planned at a step
// before s covers any of its bytes.  Only the walking thread uses it.
class ReadGate {
 public:
  // Hands out the next step of the walk.
  WalkStep nextStep() { return next_++; }
  // The step nextStep hands out next.
  WalkStep upcomingStep() const { return next_; }
  // Plans a write of `length` bytes at byte `offset` of the image, at
  // `step` (each step holds one write).
  void planWrite(WalkStep step, uint64_t offset, uint64_t length);
  // The write at `step` has been made, or will not be.
  void writeDone(WalkStep step);
  // Whether a read of `length` bytes at byte `offset`, made at `step`, may
  // be made now.
  bool mayRead(WalkStep step, uint64_t offset, uint64_t length) const;
  bool nothingPlanned() const { return writes_.empty(); }

 private:
  struct Extent {
    uint64_t offset;
    uint64_t length;
  };
  WalkStep next_ = 0;
  std::map<WalkStep, Extent> writes_;
  // The same writes of one byte or more by where they start, and the
  // longest ever planned: a write that starts more than that before a read
  // ends before it, so a read looks only at the few writes near its bytes,
  // however many files wait ahead of it.
  std::multimap<uint64_t, WalkStep> byOffset_;
  uint64_t longest_ = 0;
};

#endif  // SIEVEDISC_IMAGE_WALK_READ_GATE_H_
