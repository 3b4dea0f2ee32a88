/*
 * Finds the single recorded extent of a regular file and later rewrites the entry's length in the
 * same block. udfFileExtent has to succeed first, since the length field it returns supplies the
 * type bits that storeUdfEntryLength keeps. Neither writes to the image.
 */
#include "image/udf/udf_file_extent.h"

#include "image/udf/udf_format.h"
#include "image/udf/udf_tag.h"
#include "util/coding.h"

bool udfFileExtent(const UdfVolume& volume, UdfAddress address,
                   const UdfEntry& entry, const uint8_t* block,
                   UdfFileExtent* extent) {
  if (entry.fileType != kRegularFileType) return false;
  const uint32_t adSize = entry.adType == kShortAds  ? kShortAdSize
                          : entry.adType == kLongAds ? kLongAdSize
                                                     : 0;
  // The descriptor area must hold exactly one descriptor, 8 bytes short or 16 long; a second one,
  // even of length 0, refuses the entry.
  if (adSize == 0 || entry.adsLength != adSize) return false;
  const uint8_t* ad = block + entry.adsOffset;
  extent->lengthField = loadLittle32(ad + kAdLengthOffset);
  if ((extent->lengthField >> kExtentTypeShift) != kRecordedExtent) {
    return false;
  }
  UdfAddress data = {loadLittle32(ad + kAdBlockOffset), address.partition};
  if (entry.adType == kLongAds) {
    data.partition = loadLittle16(ad + kAdPartitionOffset);
  }
  return volume.sectorOf(data, 1, &extent->sector);
}

// An extended entry's object size counts its streams too: it moves by as
// much as the information length.
bool storeUdfEntryLength(const UdfEntry& entry, const UdfFileExtent& extent,
                         uint32_t length, uint8_t* block) {
  uint8_t* objectSize = block + kExtendedEntryObjectSizeOffset;
  // This may wrap when the object size is the smaller; the test below then returns before it is
  // used.
  const uint64_t streams =
      entry.extended ? loadLittle64(objectSize) - entry.informationLength : 0;
  if (length > kExtentLengthMask ||
      (entry.extended && loadLittle64(objectSize) < entry.informationLength)) {
    return false;
  }
  const uint64_t blocks =
      (uint64_t{length} + kUdfBlockSize - 1) / kUdfBlockSize;
  if (entry.extended) {
    // Object size 10000 with information length 8000 leaves 2000 for streams; a new length of 5000
    // stores 7000 and 3 blocks.
    storeLittle64(objectSize, streams + length);
    storeLittle64(block + kExtendedEntryBlocksOffset, blocks);
  } else {
    storeLittle64(block + kFileEntryBlocksOffset, blocks);
  }
  storeLittle64(block + kEntryInformationLengthOffset, length);
  storeLittle32(block + entry.adsOffset + kAdLengthOffset,
                (extent.lengthField & kExtentTypeMask) | length);
  resealTag(block);
  return true;
}
