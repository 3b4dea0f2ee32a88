// How a walk over the root directory runs.
#ifndef SIEVEDISC_IMAGE_WALK_OPTIONS_H_
#define SIEVEDISC_IMAGE_WALK_OPTIONS_H_

#include <cstdint>

#include "image/byte_buffer.h"
#include "image/memory_budget.h"
#include "util/run_progress.h"

struct WalkOptions {
  // Files worked on at once.  1: one after another on the calling thread;
  // more: the work on the files runs on that many threads, and the calling
  // thread reports, writes and stores lengths in the walk's order, so that
  // messages, writes and the image come out as with 1.
  int workers = 1;
  // The most memory the files in flight may hold at once, unless one file
  // alone needs more (it then runs alone).  With one worker the bound is
  // that of one file.
  uint64_t memoryBudget = kDefaultMemoryBudget;
  // Where the buffers of several workers, and the results that wait for
  // their turn, take their memory (charged to the budget); tests hand in
  // one that refuses.  One worker uses the buffers the caller lends.  Never
  // null.
  Allocator* allocator = &Allocator::system();
  // A run makes each file's new member in fixed chunks that the workers
  // compress side by side (chunked_member.h) rather than as one stream: a
  // few more bytes, and different ones, for the same data, the same for
  // every worker count.  A preview only advises it.
  bool chunked = false;
  // A file that does not expand is left as it is, and says so, rather than
  // zeroed and recorded with length 0.  A preview shows it so.
  bool keepDamaged = false;
  // Where the walk counts what there is to do and what is done, for a
  // display on another thread, and, in a run, what became of each file;
  // null: nowhere.
  RunProgress* progress = nullptr;
};

#endif  // SIEVEDISC_IMAGE_WALK_OPTIONS_H_
