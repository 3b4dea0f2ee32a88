// The walk over the root directory of a disc image.
#ifndef SIEVEDISC_IMAGE_SCAN_IMAGE_H_
#define SIEVEDISC_IMAGE_SCAN_IMAGE_H_

#include <cstdint>

#include "image/rewrite_file.h"
#include "platform/file.h"
#include "util/message_sink.h"

// Opens the image at `imagePath` for reading and writing and walks its root
// directory (scanImageFile).  Returns -1 when it cannot be opened, read or
// has a block size the walk cannot hold; 0 once the walk has ended.  Every
// message goes to `sink`.
int scanImage(const char* imagePath, int32_t maxFrequency, MessageSink& sink);

// The walk on an open image: reports every named root entry with its
// recorded length, rewrites each file whose upper-cased name contains
// ".GZ" (never a directory), stores the length the rewrite returns (0 for a
// failure) in the entry's record, and writes every directory block back.
// Subdirectories are never entered.  Messages, the listing lines among
// them, go to `sink` in the order of the walk.
int scanImageFile(ImageFile& image, int32_t maxFrequency,
                  RewriteBuffers& buffers, MessageSink& sink);

#endif  // SIEVEDISC_IMAGE_SCAN_IMAGE_H_
