// How the walk over a root directory spreads its files over workers and
// memory.
#ifndef SIEVEDISC_IMAGE_WALK_WALK_OPTIONS_H_
#define SIEVEDISC_IMAGE_WALK_WALK_OPTIONS_H_

#include <cstdint>

#include "image/walk/byte_buffer.h"
#include "image/walk/memory_budget.h"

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
  // The most a file that runs alone may hold, where the process may not
  // pass some bound (a job's limit, or one given): a file that needs more
  // is left as too large rather than let past it, with one worker as with
  // several.  0: no bound but the system's.
  uint64_t memoryCeiling = 0;
  // Where the buffers of several workers, and the results that wait for
  // their turn, take their memory (charged to the budget); tests hand in
  // one that refuses.  One worker uses the buffers the caller lends.  Never
  // null.
  Allocator* allocator = &Allocator::system();
};

#endif  // SIEVEDISC_IMAGE_WALK_WALK_OPTIONS_H_
