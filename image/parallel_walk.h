// The walk with the work on its files spread over threads.
#ifndef SIEVEDISC_IMAGE_PARALLEL_WALK_H_
#define SIEVEDISC_IMAGE_PARALLEL_WALK_H_

#include <cstdint>

#include "image/root_directory.h"
#include "image/scan_image.h"
#include "platform/file.h"
#include "util/message_sink.h"

// Walks the root directory as the one-at-a-time walk does, with the same
// messages, writes and results in the same order, but with the reading,
// expansion, sieve and compression of the files ahead running on
// `options.workers` threads.  Only the calling thread reports and writes.
// A file's bytes, or a directory block, are read ahead of their turn only
// when no write that comes before them in the walk's order is still to be
// made over them; otherwise the read waits for those writes.  `image` must
// be safe for concurrent reads and for a write beside them.  Returns 0, or
// -1 when a directory block cannot be read; `fileReadFailed` tells whether
// a file's bytes could not be read.
int walkInParallel(ImageFile& image, const RootDirectory& root,
                   int32_t maxFrequency, const WalkOptions& options,
                   MessageSink& sink, bool* fileReadFailed);

#endif  // SIEVEDISC_IMAGE_PARALLEL_WALK_H_
