/*
 * Lays out an ISO 9660 image in memory. Entries are only collected until build(), which fixes the
 * block numbers, writes the volume descriptors, places one or two root trees and copies each
 * file's data once. Both trees take their extents from one list, so they point at the same data.
 * Descriptors sit at 2048-byte sectors whatever the block size, while extents count in blocks of
 * blockSize_. The put and get helpers check no bounds, so the buffer must already reach past the
 * field.
 */
#include "tests/iso_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "util/coding.h"

namespace testfix {

void putLittle16(Bytes& b, uint64_t at, uint16_t v) { storeLittle16(b.data() + at, v); }

void putLittle32(Bytes& b, uint64_t at, uint32_t v) { storeLittle32(b.data() + at, v); }

void putBig32(Bytes& b, uint64_t at, uint32_t v) { storeBig32(b.data() + at, v); }

uint32_t getLittle32(const Bytes& b, uint64_t at) { return loadLittle32(b.data() + at); }

uint32_t getBig32(const Bytes& b, uint64_t at) { return loadBig32(b.data() + at); }

// The default length is 33 fixed bytes plus the name, rounded up to even: a 2-byte name gives 35,
// so 36. An explicit length is used as given, even one too short for the name.
Bytes directoryRecord(const std::string& name, uint32_t extent, uint32_t size,
                      uint8_t flags, uint32_t length) {
  uint32_t natural = 33 + static_cast<uint32_t>(name.size());
  natural += natural % 2;  // records have even lengths
  if (length == 0) length = std::max<uint32_t>(natural, 34);
  // The buffer holds at least the natural size so that the name copy stays in bounds; the last
  // resize then cuts it to a shorter requested length.
  Bytes r(std::max<uint32_t>(length, natural), 0);
  r[0] = static_cast<uint8_t>(length);
  putLittle32(r, 2, extent);
  putBig32(r, 6, extent);
  putLittle32(r, 10, size);
  putBig32(r, 14, size);
  r[25] = flags;
  // Volume sequence number 1 in both byte orders: the little-endian half starts at 28, the
  // big-endian half ends at 31.
  r[28] = 1;
  r[31] = 1;
  r[32] = static_cast<uint8_t>(name.size());
  std::memcpy(&r[33], name.data(), name.size());
  r.resize(length);
  return r;
}

void putDescriptorAt(Bytes& image, uint32_t sector, uint8_t type,
                     uint32_t blockSize, uint32_t rootExtent,
                     uint32_t rootLength) {
  const uint64_t d = uint64_t{sector} * 2048;
  image[d] = type;
  std::memcpy(&image[d + 1], "CD001", 5);
  image[d + 6] = 1;
  if (type == 255) return;
  putLittle16(image, d + 128, static_cast<uint16_t>(blockSize));
  // The root's 34-byte directory record is embedded here, so its fields sit at directoryRecord's
  // offsets plus 156: extent at 158 and 162, flags at 181, name length at 188.
  image[d + 156] = 34;
  putLittle32(image, d + 158, rootExtent);
  putBig32(image, d + 162, rootExtent);
  putLittle32(image, d + 166, rootLength);
  putBig32(image, d + 170, rootLength);
  image[d + 181] = 2;
  image[d + 188] = 1;
}

void putDescriptor(Bytes& image, uint32_t blockSize, uint32_t rootExtent,
                   uint32_t rootLength) {
  putDescriptorAt(image, 16, 1, blockSize, rootExtent, rootLength);
}

IsoBuilder::IsoBuilder(uint32_t blockSize, uint32_t rootBlocks)
    : blockSize_(blockSize), rootBlocks_(rootBlocks) {}

size_t IsoBuilder::addFile(const std::string& name, const Bytes& data,
                           uint8_t flags) {
  pending_.push_back({name, data, flags, currentRootBlock_});
  return pending_.size() - 1;
}

// The index counts from 0 and must stay below rootBlocks_ for later entries, since placeTree uses
// it to pick a cursor.
void IsoBuilder::nextRootBlock() { ++currentRootBlock_; }

void IsoBuilder::putDescriptors(Bytes& image) const {
  const uint32_t rootLength = rootBlocks_ * blockSize_;
  putDescriptor(image, blockSize_, rootBlock_, rootLength);
  if (supplementary_) {
    putDescriptorAt(image, 17, 2, blockSize_, rootBlock_ + rootBlocks_,
                    rootLength);
  }
  putDescriptorAt(image, 16 + descriptorSectors() - 1, 255);
}

std::vector<PlacedEntry> IsoBuilder::placeTree(
    Bytes& image, uint64_t rootAt, const std::vector<uint32_t>& extents,
    bool wideNames) const {
  std::vector<uint64_t> cursor(rootBlocks_);
  for (uint32_t k = 0; k < rootBlocks_; ++k) {
    cursor[k] = rootAt + uint64_t{k} * blockSize_;
  }
  auto place = [&](uint32_t k, const Bytes& record) {
    const uint64_t at = cursor[k];
    // A record may end exactly at the end of its root block but may not cross into the next one.
    if (at + record.size() > rootAt + uint64_t{k + 1} * blockSize_) {
      throw std::runtime_error("root block overflows");
    }
    std::copy(record.begin(), record.end(), image.begin() + at);
    cursor[k] += record.size();
    return at;
  };
  const uint32_t self = static_cast<uint32_t>(rootAt / blockSize_);
  const uint32_t length = rootBlocks_ * blockSize_;
  place(0, directoryRecord(std::string(1, '\0'), self, length, 2));
  place(0, directoryRecord(std::string(1, '\1'), self, length, 2));
  std::vector<PlacedEntry> placed;
  for (size_t i = 0; i < pending_.size(); ++i) {
    const Pending& p = pending_[i];
    std::string name;
    for (char c : p.name) {
      // Each character becomes two bytes, high byte first: "AB" is stored as 00 41 00 42.
      if (wideNames) name += '\0';
      name += c;
    }
    const uint32_t size = static_cast<uint32_t>(p.data.size());
    const uint64_t recordAt = place(
        p.rootBlockIndex, directoryRecord(name, extents[i], size, p.flags));
    placed.push_back({recordAt, uint64_t{extents[i]} * blockSize_, size});
  }
  return placed;
}

Bytes IsoBuilder::build() {
  const uint32_t descriptorsEnd = (16 + descriptorSectors()) * 2048;
  // Rounds up to a whole block: two descriptor sectors end at byte 36864, which is block 18 of
  // 2048 bytes or block 9 of 4096.
  rootBlock_ = (descriptorsEnd + blockSize_ - 1) / blockSize_;
  const uint32_t trees = supplementary_ ? 2 : 1;
  uint32_t nextBlock = rootBlock_ + trees * rootBlocks_;
  std::vector<uint32_t> extents;
  for (const Pending& p : pending_) {
    extents.push_back(nextBlock);
    // An empty file still takes one block, so no two entries share an extent.
    const uint32_t blocks =
        std::max<uint32_t>(1, (p.data.size() + blockSize_ - 1) / blockSize_);
    nextBlock += blocks;
  }
  Bytes image(uint64_t{nextBlock} * blockSize_ + blockSize_, 0);
  image.resize(std::max<uint64_t>(image.size(), descriptorsEnd));
  putDescriptors(image);
  placed_ = placeTree(image, rootOffset(), extents, false);
  placedSupplementary_.clear();
  if (supplementary_) {
    placedSupplementary_ =
        placeTree(image, supplementaryRootOffset(), extents, true);
  }
  for (size_t i = 0; i < pending_.size(); ++i) {
    const Bytes& data = pending_[i].data;
    std::copy(data.begin(), data.end(), image.begin() + placed_[i].dataOffset);
  }
  return image;
}

}  // namespace testfix
