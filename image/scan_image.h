// The run: the walk over the root directory of a disc image that rewrites
// its compressed files.
#ifndef SIEVEDISC_IMAGE_SCAN_IMAGE_H_
#define SIEVEDISC_IMAGE_SCAN_IMAGE_H_

#include <cstdint>

#include "image/job_options.h"
#include "image/walk/worker_buffers.h"
#include "platform/file.h"
#include "util/message_sink.h"

// Opens the image at `imagePath` for reading and writing and walks it
// (scanImageFile).  Returns -1 when it cannot be opened, read or has a
// block size the walk cannot hold; 0 once the walk has ended.  Every
// message goes to `sink`; the reason an image cannot be opened names it
// `shownPath` (its full path), or `imagePath` when that is null.
int scanImage(const char* imagePath, double maxFrequency, MessageSink& sink,
              const JobOptions& options = JobOptions(),
              const char* shownPath = nullptr);

// The walk on an open image: reports every named root entry with its
// recorded length (never the directory's own entry or its parent's,
// whatever their length), rewrites each file whose upper-cased name
// contains ".GZ" (never a directory, never a section of a file stored in
// several extents, which is reported and left as it is), stores what the
// rewrite leaves in the entry's record, and writes every directory block
// back.  Subdirectories are never entered for files to rewrite.  Checksums
// over the image are checked before the first write (checkChecksums), and
// every other name of the root's .GZ files is read (OtherNames): each
// file's names follow it before its root block is written back.  When
// every root block was read and written back, last the checksums that
// verified are made again (renewChecksums).  Messages, the listing lines among them, go to `sink`
// in the order of the walk, whatever the number of workers.
// `buffers` serve a walk with one worker.
int scanImageFile(ImageFile& image, double maxFrequency,
                  WorkerBuffers& buffers, MessageSink& sink,
                  const JobOptions& options = JobOptions());

#endif  // SIEVEDISC_IMAGE_SCAN_IMAGE_H_
