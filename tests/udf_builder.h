// A small image holding an ISO 9660 volume and a UDF volume over the same
// files, laid out byte by byte for the UDF bridge's tests, as genisoimage
// -udf lays one out: the recognition sequence after the ISO descriptors,
// the anchor at sector 256, one partition from sector 257 holding the file
// set, the root's entry and data, one entry per file, and the files' data,
// each of which the primary root also lists by its sector.
//
// Its descriptor checks (the CRC, the checksum) are written here anew, so
// that a test never trusts the code under test to check that code.
#ifndef SIEVEDISC_TESTS_UDF_BUILDER_H_
#define SIEVEDISC_TESTS_UDF_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/iso_builder.h"

namespace testfix {

// How the UDF entry of a file describes its data.
enum class UdfData {
  kShortAd,     // one short_ad
  kLongAd,      // one long_ad
  kInEntry,     // inside the entry (the primary root still names an extent)
  kTwoExtents,  // two short_ads: its first block, then the rest
};

struct UdfFileOptions {
  bool extended = false;  // an extended file entry instead of a file entry
  UdfData data = UdfData::kShortAd;
  uint32_t attributes = 0;  // bytes of extended attributes before the ADs
  bool inPrimary = true;    // the primary root lists it
  bool inUdf = true;        // the UDF root lists it
  // Lies on the extent of that earlier file (whose data it names), as
  // producers place an empty file; its own data is not stored.
  int sharesExtentOf = -1;
  uint8_t characteristics = 0;  // of its file identifier descriptor
  uint32_t extentType = 0;      // the top two bits of its extents' lengths
};

struct UdfVolumeOptions {
  const char* nsr = "NSR02";  // the recognition sequence's middle sector
  bool secondMapOfType2 = false;
  uint32_t identifierUse = 0;  // implementation use bytes of every FID
  bool rootDataInEntry = false;
};

class UdfBuilder {
 public:
  explicit UdfBuilder(UdfVolumeOptions volume = UdfVolumeOptions())
      : volume_(volume) {}

  // Adds a root file of name `name` (";1" is added in the primary root).
  size_t addFile(const std::string& name, const Bytes& data,
                 UdfFileOptions options = UdfFileOptions());
  Bytes build();

  // Valid after build().
  uint64_t entryOffset(size_t i) const { return files_[i].entryAt; }
  uint64_t primaryRecordOffset(size_t i) const { return files_[i].recordAt; }
  uint32_t dataSector(size_t i) const { return files_[i].sector; }
  uint64_t identifierOffset(size_t i) const { return files_[i].identifierAt; }
  uint64_t rootEntryOffset() const;
  uint64_t fileSetOffset() const { return sectorOffset(kPartitionStart); }
  uint64_t logicalVolumeOffset() const { return sectorOffset(34); }
  // Where updateUdfBridge may write: the entries' blocks.
  bool isEntryBlock(uint64_t offset) const;

  // What the walk leaves: the primary record of file `i` with `length`.
  void setPrimaryLength(Bytes& image, size_t i, uint32_t length) const;
  // What the bridge must make of entry `i` when it follows a primary
  // length of `length`, worked out here on its own.
  void follow(Bytes& image, size_t i, uint32_t length) const;

  static constexpr uint32_t kPartitionStart = 257;
  static uint64_t sectorOffset(uint32_t sector) {
    return uint64_t{sector} * 2048;
  }

 private:
  struct File {
    std::string name;
    Bytes data;
    UdfFileOptions options;
    uint32_t entryBlock = 0;  // in the partition
    uint32_t dataBlock = 0;   // in the partition
    uint64_t entryAt = 0;
    uint64_t recordAt = 0;
    uint64_t identifierAt = 0;
    uint32_t sector = 0;
  };
  Bytes directoryData(uint32_t firstBlock);
  void putIsoTree(Bytes& image);
  void putVolumeDescriptors(Bytes& image, uint32_t partitionLength) const;
  void putEntry(Bytes& image, const File& file) const;
  void putRoot(Bytes& image, const Bytes& directory) const;
  uint64_t blockOffset(uint32_t block) const {
    return sectorOffset(kPartitionStart + block);
  }

  UdfVolumeOptions volume_;
  std::vector<File> files_;
  uint32_t rootBlock_ = 1;
  uint32_t directoryBlock_ = 2;
};

// CRC-ITU-T, bit by bit: polynomial 0x1021, initial 0.
uint16_t referenceCrc(const uint8_t* data, size_t length);
// Whether the descriptor at `offset` has a tag whose checksum and CRC hold.
bool tagWhole(const Bytes& image, uint64_t offset);
// Makes the descriptor's tag whole again after a test edits it.
void sealTag(Bytes& image, uint64_t offset);

uint64_t getLittle64(const Bytes& b, uint64_t at);

}  // namespace testfix

#endif  // SIEVEDISC_TESTS_UDF_BUILDER_H_
