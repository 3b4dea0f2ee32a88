// The walk's side of a progress display: what there is to do, and each
// file once it is done.
#ifndef SIEVEDISC_IMAGE_PROGRESS_COUNTS_H_
#define SIEVEDISC_IMAGE_PROGRESS_COUNTS_H_

#include <cstdint>

#include "image/iso9660/root_directory.h"
#include "platform/file.h"
#include "util/run_progress.h"

// Sets the totals of `progress`: the files a walk of `root` works on and
// their recorded lengths, read from its blocks as the walk would read
// them, up to the first that starts with 0 or cannot be read.
void countWalkTotals(ImageFile& image, const RootDirectory& root,
                     RunProgress& progress);

// Counts one file of `size` bytes done, of which its work has already
// credited `credited`.
void creditFileDone(RunProgress& progress, uint32_t size, uint64_t credited);

#endif  // SIEVEDISC_IMAGE_PROGRESS_COUNTS_H_
