// A small ISO 9660 image laid out byte by byte for the walk's tests: the
// volume descriptors up to their terminator, a root directory of one or
// more blocks, perhaps a supplementary tree, and the files' data after it.
#ifndef SIEVEDISC_TESTS_ISO_BUILDER_H_
#define SIEVEDISC_TESTS_ISO_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace testfix {

using Bytes = std::vector<uint8_t>;

struct PlacedEntry {
  uint64_t recordOffset;  // where the entry's directory record starts
  uint64_t dataOffset;    // where its extent starts
  uint32_t size;          // its recorded length
};

class IsoBuilder {
 public:
  explicit IsoBuilder(uint32_t blockSize = 2048, uint32_t rootBlocks = 1);

  // Adds a root entry whose extent holds `data`; its recorded length is
  // data.size().  Returns the entry's index.
  size_t addFile(const std::string& name, const Bytes& data,
                 uint8_t flags = 0);
  // Moves the next entries to the start of the next root block.
  void nextRootBlock();
  // Adds a supplementary descriptor whose root lists every entry again,
  // named in two-byte big-endian characters as Joliet names them, with the
  // same extents and lengths, block for block as the primary root.
  void addSupplementaryTree() { supplementary_ = true; }

  Bytes build();

  // Valid after build().
  const PlacedEntry& entry(size_t index) const { return placed_[index]; }
  // The entry's record in the supplementary tree.
  const PlacedEntry& supplementaryEntry(size_t index) const {
    return placedSupplementary_[index];
  }
  uint64_t rootOffset() const { return uint64_t{rootBlock_} * blockSize_; }
  uint64_t supplementaryRootOffset() const {
    return rootOffset() + uint64_t{rootBlocks_} * blockSize_;
  }

 private:
  struct Pending {
    std::string name;
    Bytes data;
    uint8_t flags;
    uint32_t rootBlockIndex;
  };
  uint32_t descriptorSectors() const { return supplementary_ ? 3 : 2; }
  void putDescriptors(Bytes& image) const;
  std::vector<PlacedEntry> placeTree(Bytes& image, uint64_t rootAt,
                                     const std::vector<uint32_t>& extents,
                                     bool wideNames) const;

  uint32_t blockSize_;
  uint32_t rootBlocks_;
  uint32_t rootBlock_ = 0;
  uint32_t currentRootBlock_ = 0;
  bool supplementary_ = false;
  std::vector<Pending> pending_;
  std::vector<PlacedEntry> placed_;
  std::vector<PlacedEntry> placedSupplementary_;
};

// A directory record of `length` bytes (34 + name by default) with the
// given fields, the size in both byte orders.
Bytes directoryRecord(const std::string& name, uint32_t extent, uint32_t size,
                      uint8_t flags = 0, uint32_t length = 0);

void putLittle16(Bytes& b, uint64_t at, uint16_t v);
void putLittle32(Bytes& b, uint64_t at, uint32_t v);
void putBig32(Bytes& b, uint64_t at, uint32_t v);
uint32_t getLittle32(const Bytes& b, uint64_t at);
uint32_t getBig32(const Bytes& b, uint64_t at);

// Writes a volume descriptor into `image` (which must reach 34816 bytes).
void putDescriptor(Bytes& image, uint32_t blockSize, uint32_t rootExtent,
                   uint32_t rootLength);
// Writes a descriptor of `type` in 2048-byte sector `sector`: 2 for a
// supplementary one (with the primary's layout), 255 for the terminator.
void putDescriptorAt(Bytes& image, uint32_t sector, uint8_t type,
                     uint32_t blockSize = 0, uint32_t rootExtent = 0,
                     uint32_t rootLength = 0);

}  // namespace testfix

#endif  // SIEVEDISC_TESTS_ISO_BUILDER_H_
