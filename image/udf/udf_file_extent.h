// The one recorded extent of a UDF file entry: where a regular file's data
// lies, and how a run gives the entry a new length.
#ifndef SIEVEDISC_IMAGE_UDF_UDF_FILE_EXTENT_H_
#define SIEVEDISC_IMAGE_UDF_UDF_FILE_EXTENT_H_

#include <cstdint>

#include "image/udf/udf_volume.h"

struct UdfFileExtent {
  uint32_t sector;       // where its data starts in the image
  uint32_t lengthField;  // its descriptor's length field, type bits in it
};

// For a regular file whose data is one recorded extent (a short or long
// allocation descriptor) within its partition: that extent.  False for any
// other entry.  `block` holds the entry (readUdfEntry).
bool udfFileExtent(const UdfVolume& volume, UdfAddress address,
                   const UdfEntry& entry, const uint8_t* block,
                   UdfFileExtent* extent);

// Gives the entry in `block` the new length `length`: its information
// length, its extent's length (type kept), its blocks recorded (and an
// extended entry's object size) change, and its tag is made whole again.
// False, with nothing stored, when the entry's sizes cannot take it.
bool storeUdfEntryLength(const UdfEntry& entry, const UdfFileExtent& extent,
                         uint32_t length, uint8_t* block);

#endif  // SIEVEDISC_IMAGE_UDF_UDF_FILE_EXTENT_H_
