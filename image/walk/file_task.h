// What the walk does with each file it works on, swapped in by its user:
// the run rewrites the file, the preview only counts its records.  The
// walk itself (planning, the read gate, the workers, the in-order commit)
// is the same for both.
#ifndef SIEVEDISC_IMAGE_WALK_FILE_TASK_H_
#define SIEVEDISC_IMAGE_WALK_FILE_TASK_H_

#include <cstdint>
#include <memory>
#include <string>

#include "image/iso9660/root_directory.h"
#include "image/walk/byte_buffer.h"
#include "image/walk/file_result.h"
#include "image/walk/read_gate.h"
#include "image/walk/result_memory.h"
#include "image/walk/worker_buffers.h"
#include "util/helper_threads.h"

// What a worker made of one file, waiting for its commit.
struct PreparedFile {
  virtual ~PreparedFile() = default;
  // The memory for the file could not be had.  Beside other files that may
  // be their fault: the walk then works on it again with nothing else in
  // flight before this counts.
  bool lacksMemory = false;
};

// One file the walk works on.  Set up by the walking thread; while a
// worker works on it, the worker owns `prepared`, and the walking thread
// takes it back only once the workers say the file is done.
struct WalkFile {
  const DirectoryEntry* entry;  // in its block, which outlives the file
  uint64_t offset;              // where its bytes start in the image
  WalkStep step;                // of its read and its write
  uint64_t expectedMemory = 0;  // what its work is expected to need
  uint64_t setAside = 0;        // charged to the budget when it started
  bool alone = false;           // runs with nothing else in flight
  bool started = false;         // handed to the workers, not yet committed
  bool ahead = false;           // started while an earlier file waited
  std::unique_ptr<PreparedFile> prepared;
};

class FileTask {
 public:
  virtual ~FileTask() = default;

  // Whether the task writes the image: each file's bytes (taken as written
  // whole, whatever its work comes to) and each directory block are then
  // written back in the walk's order, and no read is made ahead of an
  // earlier write over its bytes.
  virtual bool writesImage() const = 0;

  // Whether a prepared file may hold memory charged to the walk's budget
  // (the new bytes a run writes) until its commit.
  virtual bool resultsHoldMemory() const = 0;

  // The memory the work on a file of `size` recorded bytes is expected to
  // need before its bytes are seen, which the walk plans its budget by.  A
  // file may need more.
  virtual uint64_t expectedMemory(uint32_t size) const = 0;

  // The work on one file, on any thread: reads its bytes from the image,
  // prints, logs and writes nothing.  `buffers` are the worker's, kept from
  // file to file.  With `keepIn` null the result may point into `buffers`
  // (it is committed before the worker takes another file); otherwise what
  // waits for the commit is kept in memory from `keepIn`.  `helpers`
  // (null: none) are the other workers, which may take parts of the work
  // that run side by side.
  virtual std::unique_ptr<PreparedFile> prepare(const WalkFile& file,
                                                WorkerBuffers& buffers,
                                                ResultMemory* keepIn,
                                                HelperThreads* helpers) = 0;

  // On the walking thread, in the walk's order, right after the entry's
  // listing line: makes the prepared file seen and returns what its record
  // gets (used only when the task writes the image).
  virtual FileResult commit(const WalkFile& file, PreparedFile& prepared) = 0;

  // Likewise for a file that is never worked on: a section of a file
  // stored in several extents, or an empty file.
  virtual void passEntry(const DirectoryEntry& entry) { (void)entry; }

  // On the walking thread, when the task writes the image: every entry of
  // the root block at byte `offset` is committed and the walk is about to
  // write it back from `block`, which the task may still change.
  virtual void beforeBlockWrite(uint64_t offset, uint8_t* block) {
    (void)offset;
    (void)block;
  }
  // And right after: whether it was written whole.
  virtual void afterBlockWrite(uint64_t offset, bool written) {
    (void)offset;
    (void)written;
  }
};

#endif  // SIEVEDISC_IMAGE_WALK_FILE_TASK_H_
