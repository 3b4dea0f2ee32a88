// The parts of a UDF volume (ECMA-167 as OSTA UDF profiles it) that the
// bridge reads and writes: from the recognition sequence to the file
// entries of the root directory.  All fields are little-endian.
#ifndef SIEVEDISC_IMAGE_UDF_UDF_FORMAT_H_
#define SIEVEDISC_IMAGE_UDF_UDF_FORMAT_H_

#include <cstdint>

#include "util/coding.h"

inline uint64_t loadLittle64(const uint8_t* p) {
  return uint64_t{loadLittle32(p)} | uint64_t{loadLittle32(p + 4)} << 32;
}

inline void storeLittle64(uint8_t* p, uint64_t value) {
  storeLittle32(p, static_cast<uint32_t>(value));
  storeLittle32(p + 4, static_cast<uint32_t>(value >> 32));
}

// Sectors and logical blocks are 2048 bytes: the only size on DVDs, and the
// only one whose block numbers are also the primary tree's extents.
constexpr uint32_t kUdfBlockSize = 2048;

// Volume recognition: from sector 16, one 2048-byte sector per descriptor,
// its standard identifier (5 bytes) at byte 1.  The ISO 9660 descriptors
// ("CD001") come first; a UDF volume adds "BEA01", then "NSR02" or "NSR03",
// then "TEA01".  A sector with none of the known identifiers ends it.
constexpr uint32_t kRecognitionFirstSector = 16;
constexpr uint32_t kRecognitionMaxSectors = 64;
constexpr uint32_t kRecognitionIdOffset = 1;
constexpr uint32_t kRecognitionIdSize = 5;

// Every descriptor starts with a 16-byte tag:
//   0   tag identifier (16 bits)
//   4   checksum: the sum of bytes 0-3 and 5-15, modulo 256
//   8   descriptor CRC (16 bits, CRC-ITU-T over the CRC length's bytes
//       after the tag)
//   10  descriptor CRC length (16 bits)
//   12  tag location: the sector of a volume descriptor, the logical block
//       (within its partition) of anything else
constexpr uint32_t kTagSize = 16;
constexpr uint32_t kTagIdOffset = 0;
constexpr uint32_t kTagChecksumOffset = 4;
constexpr uint32_t kTagCrcOffset = 8;
constexpr uint32_t kTagCrcLengthOffset = 10;
constexpr uint32_t kTagLocationOffset = 12;

constexpr uint16_t kAnchorTag = 2;
constexpr uint16_t kPartitionTag = 5;
constexpr uint16_t kLogicalVolumeTag = 6;
constexpr uint16_t kTerminatingTag = 8;
constexpr uint16_t kFileSetTag = 256;
constexpr uint16_t kFileIdentifierTag = 257;
constexpr uint16_t kFileEntryTag = 261;
constexpr uint16_t kExtendedFileEntryTag = 266;

// Anchor volume descriptor pointer, at sector 256:
//   16  main volume descriptor sequence: length in bytes (32), sector (32)
constexpr uint32_t kAnchorSector = 256;
constexpr uint32_t kAnchorMainLengthOffset = 16;
constexpr uint32_t kAnchorMainSectorOffset = 20;
// The sequence ends at a terminating descriptor or at a sector whose tag
// does not hold; producers write 16 sectors.
constexpr uint32_t kMaxSequenceSectors = 64;

// Partition descriptor:
//   22  partition number (16), 188 starting sector (32), 192 length in
//       blocks (32)
constexpr uint32_t kPartitionNumberOffset = 22;
constexpr uint32_t kPartitionStartOffset = 188;
constexpr uint32_t kPartitionLengthOffset = 192;

// Logical volume descriptor:
//   212 logical block size (32)
//   248 logical volume contents use: the file set descriptor's long_ad
//   264 map table length in bytes (32), 268 number of partition maps (32)
//   440 the partition maps, one after another: type (8), length (8), and
//       for type 1 (length 6) the partition number at +4 (16).  Types 2
//       (virtual, sparable, metadata) place blocks by tables of their own.
constexpr uint32_t kVolumeBlockSizeOffset = 212;
constexpr uint32_t kVolumeFileSetOffset = 248;
constexpr uint32_t kVolumeMapTableLengthOffset = 264;
constexpr uint32_t kVolumeMapCountOffset = 268;
constexpr uint32_t kVolumeMapsOffset = 440;
constexpr uint8_t kPhysicalMapType = 1;
constexpr uint8_t kPhysicalMapLength = 6;
constexpr uint32_t kPhysicalMapPartitionOffset = 4;

// long_ad (16 bytes): extent length (32; the top two bits are the extent's
// type, 0 for recorded data), logical block (32), partition reference
// number (16: the index of a partition map), implementation use (6).
// short_ad (8 bytes): extent length (32), logical block (32), in the
// partition of the entry that holds it.
constexpr uint32_t kLongAdSize = 16;
constexpr uint32_t kShortAdSize = 8;
constexpr uint32_t kAdLengthOffset = 0;
constexpr uint32_t kAdBlockOffset = 4;
constexpr uint32_t kAdPartitionOffset = 8;
constexpr uint32_t kExtentLengthMask = 0x3FFFFFFF;
constexpr uint32_t kExtentTypeMask = 0xC0000000;
constexpr uint32_t kExtentTypeShift = 30;
constexpr uint32_t kRecordedExtent = 0;

// File set descriptor:
//   400 root directory ICB (long_ad)
constexpr uint32_t kFileSetRootOffset = 400;

// File entry (tag 261) and extended file entry (tag 266) share the ICB
// tag (16: file type at 27, flags at 34, whose bits 0-2 say how the data
// is described: 0 short_ads, 1 long_ads, 3 inside the entry) and the
// information length at 56 (64).  Then:
//   file entry          64 logical blocks recorded (64)
//                       168 length of extended attributes, 172 length of
//                       allocation descriptors (32 each); both from 176
//   extended file entry 64 object size (64), 72 logical blocks recorded
//                       208 and 212 the two lengths; both from 216
constexpr uint32_t kEntryFileTypeOffset = 27;
constexpr uint32_t kEntryFlagsOffset = 34;
constexpr uint16_t kEntryAdTypeMask = 0x0007;
constexpr uint16_t kShortAds = 0;
constexpr uint16_t kLongAds = 1;
constexpr uint16_t kDataInEntry = 3;
constexpr uint8_t kDirectoryFileType = 4;
constexpr uint8_t kRegularFileType = 5;
constexpr uint32_t kEntryInformationLengthOffset = 56;
constexpr uint32_t kFileEntryBlocksOffset = 64;
constexpr uint32_t kFileEntryLengthsOffset = 168;
constexpr uint32_t kFileEntryFixedSize = 176;
constexpr uint32_t kExtendedEntryObjectSizeOffset = 64;
constexpr uint32_t kExtendedEntryBlocksOffset = 72;
constexpr uint32_t kExtendedEntryLengthsOffset = 208;
constexpr uint32_t kExtendedEntryFixedSize = 216;

// File identifier descriptor, one after another in a directory's data,
// each padded to a multiple of 4 bytes; one may span two blocks:
//   18  file characteristics (8): 0x02 directory, 0x04 deleted, 0x08 the
//       parent, 0x10 a stream's metadata
//   19  length of the file identifier (8)
//   20  ICB (long_ad) of the file's entry
//   36  length of implementation use (16); it and the identifier from 38
constexpr uint32_t kIdentifierCharacteristicsOffset = 18;
constexpr uint32_t kIdentifierNameLengthOffset = 19;
constexpr uint32_t kIdentifierIcbOffset = 20;
constexpr uint32_t kIdentifierUseLengthOffset = 36;
constexpr uint32_t kIdentifierFixedSize = 38;
constexpr uint8_t kDirectoryCharacteristic = 0x02;
constexpr uint8_t kDeletedOrParentCharacteristics = 0x04 | 0x08;
constexpr uint8_t kNotAFileCharacteristics = 0x02 | 0x04 | 0x08 | 0x10;

// A directory's data is read whole; a damaged length must not make it take
// the image's size.
constexpr uint32_t kMaxDirectoryBytes = 16 << 20;

#endif  // SIEVEDISC_IMAGE_UDF_UDF_FORMAT_H_
