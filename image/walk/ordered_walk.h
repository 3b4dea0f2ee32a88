// The walk over the root directory, in order, that the run and the preview
// share: each file's work may run ahead of its turn on several workers,
// but everything anyone can see is made in the walk's order.
#ifndef SIEVEDISC_IMAGE_WALK_ORDERED_WALK_H_
#define SIEVEDISC_IMAGE_WALK_ORDERED_WALK_H_

#include "image/iso9660/root_directory.h"
#include "image/walk/file_task.h"
#include "image/walk/walk_options.h"
#include "platform/file.h"
#include "util/message_sink.h"

// Walks the blocks of `root` in order up to the first that starts with 0,
// reporting each named entry's listing line (never the directory's own
// entry or its parent's) and handing each file the walk works on
// (DirectoryEntry::Kind::kRewritten) to `task`: its work to `prepare` on a
// worker, then, in the walk's order, to `commit` right after its listing
// line.  When the task writes the image, the file's record gets what its
// commit returns and each block is written back after its last entry; no
// read is then made before an earlier write over its bytes, so every
// worker count reads what one reads.  Only the calling thread reports,
// writes and calls `commit`.  `inlineBuffers` serve a walk with one
// worker.  Returns 0, or -1 after reporting a block that cannot be read.
// `blockWriteFailed`, when given, says whether a block could not be
// written back whole.
int walkRootDirectory(ImageFile& image, const RootDirectory& root,
                      FileTask& task, MessageSink& sink,
                      const WalkOptions& options,
                      WorkerBuffers& inlineBuffers,
                      bool* blockWriteFailed = nullptr);

#endif  // SIEVEDISC_IMAGE_WALK_ORDERED_WALK_H_
