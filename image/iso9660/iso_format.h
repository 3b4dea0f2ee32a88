// The parts of an ISO 9660 image the walk reads and writes.
#ifndef SIEVEDISC_IMAGE_ISO9660_ISO_FORMAT_H_
#define SIEVEDISC_IMAGE_ISO9660_ISO_FORMAT_H_

#include <cstdint>

// The primary volume descriptor is the 2048 bytes at logical sector 16 of
// 2048 bytes, whatever the image's own block size:
//   128  logical block size, 16-bit little-endian half
//   156  directory record of the root directory, whose
//        extent location (+2) lands at 158 and data length (+10) at 166,
//        both 32-bit little-endian halves
constexpr uint64_t kDescriptorOffset = 16 * 2048;
constexpr uint32_t kDescriptorSize = 2048;
constexpr uint32_t kBlockSizeOffset = 128;
constexpr uint32_t kRootExtentOffset = 158;
constexpr uint32_t kRootLengthOffset = 166;

// Volume descriptors follow one another from sector 16, one per 2048-byte
// sector, up to the set terminator.  Byte 0 is the descriptor's type; a
// supplementary descriptor (Joliet is one) has the primary's layout and
// lists the same files in a tree of its own.  Images carry a handful; the
// bound keeps a damaged image from being read to its end.
constexpr uint32_t kDescriptorTypeOffset = 0;
constexpr uint32_t kDescriptorIdOffset = 1;  // "CD001"
constexpr uint32_t kDescriptorVersionOffset = 6;
constexpr uint8_t kBootRecordType = 0;
constexpr uint8_t kPrimaryDescriptorType = 1;
constexpr uint8_t kSupplementaryDescriptorType = 2;
constexpr uint8_t kDescriptorSetTerminatorType = 255;
constexpr uint32_t kMaxDescriptors = 32;

// A supplementary descriptor's escape sequences (at 88, 32 bytes) name
// Joliet's UCS-2 with "%/@", "%/C" or "%/E"; an enhanced one (ISO
// 9660:1999) has descriptor version 2.
constexpr uint32_t kEscapeSequencesOffset = 88;
constexpr uint8_t kEnhancedDescriptorVersion = 2;

// The volume space size (a 32-bit little-endian half at 80): in a session
// of an image grown session by session, the sectors of that session.
constexpr uint32_t kVolumeSpaceSizeOffset = 80;
// Such an image's first session starts at sector 32, and each later one
// at the next multiple of 32 after the one before ends.
constexpr uint32_t kSessionAlign = 32;
constexpr uint32_t kMaxSessions = 64;

// An El Torito boot record (type 0) names its system at 7 and places its
// catalog (a 32-bit little-endian sector number) at 71.
constexpr uint32_t kBootSystemOffset = 7;
constexpr uint32_t kBootCatalogOffset = 71;

// The sector buffer holds one block of the root directory at a time.
constexpr uint32_t kMaxBlockSize = 2048;

// Directory record:
//   0   record length (0 ends the records of a block)
//   2   extent location, 32-bit little-endian half (6: big-endian half)
//   10  data length, 32-bit little-endian half (14: big-endian half)
//   25  file flags; 0x02 marks a directory, 0x80 a section of a file
//       stored in several extents that is not its last
//   32  identifier length n
//   33  identifier, n bytes, version suffix included ("DATA01.GZ;1")
// The walk looks at the first 34 bytes of a record: the fixed part and the
// first identifier byte.
constexpr uint32_t kRecordLengthOffset = 0;
constexpr uint32_t kExtentOffset = 2;
constexpr uint32_t kDataLengthLittleOffset = 10;
constexpr uint32_t kDataLengthBigOffset = 14;
constexpr uint32_t kFileFlagsOffset = 25;
constexpr uint32_t kIdentifierLengthOffset = 32;
constexpr uint32_t kIdentifierOffset = 33;
constexpr uint32_t kRecordHeadSize = 34;
constexpr uint8_t kDirectoryFlag = 0x02;
constexpr uint8_t kMultiExtentFlag = 0x80;

#endif  // SIEVEDISC_IMAGE_ISO9660_ISO_FORMAT_H_
