// The pass after the walk that keeps an image's other directory trees
// (Joliet's, or any supplementary volume's) in step with the primary root,
// so that a reader using them sees each rewritten file's new length too.
#ifndef SIEVEDISC_IMAGE_ISO9660_SUPPLEMENTARY_TREES_H_
#define SIEVEDISC_IMAGE_ISO9660_SUPPLEMENTARY_TREES_H_

#include "platform/file.h"
#include "util/message_sink.h"

// Reads the volume descriptors from sector 16 up to the set terminator (at
// most kMaxDescriptors) and, for each supplementary one, walks its root
// with the primary walk's record rules.  A file record there, of a length
// other than 0, takes the length of the primary root's records for the same
// extent where rewrittenLengthAt allows (one .GZ file the walk rewrites, or
// its hard links), but never a length greater than its own.  Only blocks
// that change are written back.
//
// Everything is read from the image as it is now, so the outcome depends
// on the image's final state alone: a run cut short and run again ends the
// same.  A tree whose block size the walk cannot hold, or whose blocks
// cannot be read, is left alone, silently; a block that cannot be written
// back is reported to `sink` as the walk reports one.
void updateSupplementaryTrees(ImageFile& image, MessageSink& sink);

// The supplementary trees updateSupplementaryTrees would follow (their
// block size one the walk can hold), for the preview.  Reads only.
uint32_t countSupplementaryTrees(ImageFile& image);

#endif  // SIEVEDISC_IMAGE_ISO9660_SUPPLEMENTARY_TREES_H_
