// The pass after the walk that keeps a UDF volume beside the ISO 9660 one
// (genisoimage -udf writes one; Windows and many archivers read it first)
// in step with the primary root, so that its readers see each rewritten
// file's new length too.
#ifndef SIEVEDISC_IMAGE_UDF_UDF_BRIDGE_H_
#define SIEVEDISC_IMAGE_UDF_UDF_BRIDGE_H_

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "util/message_sink.h"

// Finds a UDF volume (its recognition sequence after the ISO descriptors,
// an anchor at sector 256, 2048-byte blocks, type 1 partition maps only)
// and follows the primary root in its root directory.  A file entry there
// (or an extended one) of a regular file, of a length other than 0, whose
// data is one recorded extent, takes the length of the primary root's
// record for that extent when rewrittenLengthAt allows: its information
// length, its extent's length, its blocks recorded (and an extended
// entry's object size) change, and its tag is made whole again.  Only
// entries that change are written back, each its one block.
//
// Everything is read from the image as it is now, so a run cut short and
// run again ends the same.  A volume, a directory or an entry that does
// not parse (a tag whose checksum, CRC or location does not hold, sizes
// that do not fit), or cannot be read, is left as it is, silently; a block
// that cannot be written back is reported to `sink` as the walk reports
// one.
void updateUdfBridge(ImageFile& image, MessageSink& sink);

// What updateUdfBridge would do to the image, for the preview.
struct UdfBridgeView {
  enum class Volume {
    kAbsent,     // no UDF volume beside the ISO 9660 one
    kFollowed,   // a run keeps its root entries in step
    kLeftAlone,  // a run leaves it as it is, for the reason in `why`
  };
  Volume volume = Volume::kAbsent;
  std::string why;  // for the user: "it has a partition map of type 2"
  // When followed: the files its root directory lists, and how many of
  // them take a rewritten file's length from the primary root (those that
  // hold it already included).
  uint32_t rootFiles = 0;
  uint32_t followingFiles = 0;
};

// Reads only.
UdfBridgeView describeUdfBridge(ImageFile& image);

#endif  // SIEVEDISC_IMAGE_UDF_UDF_BRIDGE_H_
