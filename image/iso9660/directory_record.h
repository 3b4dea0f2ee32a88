// The record rules shared by every walk over a root directory: the primary
// walk that rewrites files and the pass over the supplementary trees.
#ifndef SIEVEDISC_IMAGE_ISO9660_DIRECTORY_RECORD_H_
#define SIEVEDISC_IMAGE_ISO9660_DIRECTORY_RECORD_H_

#include <cstdint>
#include <string>

#include "image/iso9660/iso_format.h"

// Calls visit(record, offset) for each record of the `blockSize`-byte
// `block` that a walk looks at: those whose first 34 bytes end before the
// block does, up to the first record of length 0.
template <typename Visit>
void forEachRecord(uint8_t* block, uint32_t blockSize, Visit&& visit) {
  for (uint32_t offset = 0; offset + kRecordHeadSize < blockSize;) {
    uint8_t* record = block + offset;
    const uint32_t length = record[kRecordLengthOffset];
    if (length == 0) return;
    visit(record, offset);
    offset += length;
  }
}

// The directory's own entry or its parent's: the identifier is the single
// byte 0x00 or 0x01, whatever the record's length (Rock Ridge makes them
// longer than 34 bytes).
bool isSelfOrParentRecord(const uint8_t* record);

// A record the walk reports: longer than 34 bytes, with an identifier, and
// neither the directory's own entry nor its parent's.
bool isNamedEntry(const uint8_t* record);

// The identifier bytes of the record at `offset` of its block, cut where
// the block ends.
std::string recordIdentifier(const uint8_t* record, uint32_t offset,
                             uint32_t blockSize);

// Whether the identifier, read as text up to its first zero byte and
// upper-cased, contains ".GZ".
bool namesCompressedFile(const std::string& identifier);

// Whether the named entry `record`, whose identifier is `identifier`, is a
// file the walk works on: its name contains ".GZ" and it is no directory
// (zeroing a directory's extent would destroy the files listed in it).  A
// section of a file in several extents is one too, but is left alone.
bool isFileToRewrite(const uint8_t* record, const std::string& identifier);

uint32_t recordExtent(const uint8_t* record);
// The byte offset of the extent that starts at block `extentBlock`.
inline uint64_t extentOffset(uint32_t extentBlock, uint32_t blockSize) {
  return uint64_t{extentBlock} * blockSize;
}
uint32_t recordDataLength(const uint8_t* record);
// Stores `length` in both byte orders; returns whether a byte changed.
bool storeRecordDataLength(uint8_t* record, uint32_t length);

// Tells, record after record in walk order, which named entries are
// sections of a file stored in several extents: a record flagged as not the
// last section, and the record right after such a one under the same
// identifier (its last section), even in the next block.
class ExtentSections {
 public:
  // Call once for every named entry, in walk order.  `first`, when given,
  // tells whether it is the first section of its file.
  bool isSection(const uint8_t* record, const std::string& identifier,
                 bool* first = nullptr);

 private:
  bool previousContinues_ = false;
  std::string previous_;
};

#endif  // SIEVEDISC_IMAGE_ISO9660_DIRECTORY_RECORD_H_
