// The buffers a worker of the walk handles its files in: lent to the job's
// work on each file, kept from file to file.
#ifndef SIEVEDISC_IMAGE_WALK_WORKER_BUFFERS_H_
#define SIEVEDISC_IMAGE_WALK_WORKER_BUFFERS_H_

#include <memory>

#include "image/walk/byte_buffer.h"

// What a job keeps on one worker from file to file beside the buffers (a
// compressor and its tables, say), made by the job's work on the first
// file there.
struct WorkerKeep {
  virtual ~WorkerKeep() = default;
};

// They only ever grow, so a run of many small files does not pay for fresh
// memory each time.  What each holds is the job's to say; the run and the
// preview use them as named.
struct WorkerBuffers {
  explicit WorkerBuffers(Allocator& from = Allocator::system())
      : allocator(from), input(from), expanded(from), output(from) {}
  Allocator& allocator;  // where the buffers, and a job's keep, take memory
  ByteBuffer input;     // the file's compressed bytes; zeros on a zero fill
  ByteBuffer expanded;  // the expanded records; kept ones move to its front
  ByteBuffer output;    // the new member, then zeros up to the old length
  std::unique_ptr<WorkerKeep> keep;  // the job's; null until it makes it

  bool holdsMemory() const {
    return input.size() + expanded.size() + output.size() > 0 ||
           keep != nullptr;
  }

  // Gives the memory of all three back, and the job's keep with its own.
  void release() {
    input.clear();
    expanded.clear();
    output.clear();
    keep.reset();
  }
};

#endif  // SIEVEDISC_IMAGE_WALK_WORKER_BUFFERS_H_
