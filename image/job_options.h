// How a run or a preview goes: the walk's workers and memory, and what the
// job was asked beside them.
#ifndef SIEVEDISC_IMAGE_JOB_OPTIONS_H_
#define SIEVEDISC_IMAGE_JOB_OPTIONS_H_

#include <cstdint>

#include "image/walk/walk_options.h"
#include "util/run_account.h"
#include "util/run_progress.h"

// The walk takes its own part as it is; the rest is the jobs' alone.
struct JobOptions : WalkOptions {
  // A run makes each file's new member in fixed chunks that the workers
  // compress side by side (chunked_member.h) rather than as one stream: a
  // few more bytes, and different ones, for the same data, the same for
  // every worker count.  A preview only advises it.
  bool chunked = false;
  // 1 to 12: a run makes each file's new member with libdeflate at that
  // level (libdeflate_member.h) rather than zlib's at level 9; `chunked`
  // holds over it.  0: zlib's.  A preview has nothing to compress.
  int level = 0;
  // A file that does not expand is left as it is, and says so, rather than
  // zeroed and recorded with length 0.  A preview shows it so.
  bool keepDamaged = false;
  // Where the job counts what there is to do and what is done, for a
  // display on another thread, and, in a run, what became of each file;
  // null: nowhere.
  RunProgress* progress = nullptr;
  // Where the job keeps what became of each file, view and checksum, for
  // a report; null: nowhere.
  RunAccount* account = nullptr;
};

// The memory of a job with `workers` workers, `given` bytes (0: none) or
// in a process that may take `limit` bytes (0: no limit is known).
inline WalkMemory jobMemory(uint64_t given, uint64_t limit, int workers) {
  return walkMemoryWithin(given, limit, workers);
}

#endif  // SIEVEDISC_IMAGE_JOB_OPTIONS_H_
