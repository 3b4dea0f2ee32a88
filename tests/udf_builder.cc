/*
 * Lays out an image that carries an ISO 9660 tree and a UDF tree over the same file data. build()
 * sizes the root directory, numbers the entry and data blocks, makes the directory again with the
 * real numbers, and then writes the structures and the data. UDF block numbers count from
 * kPartitionStart, while ISO records hold absolute sectors. A tag is written after its
 * descriptor's other fields, because its CRC covers them. setPrimaryLength and follow edit an
 * image already built, using the offsets that build() left in files_.
 */
#include "tests/udf_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testfix {

namespace {

constexpr uint32_t kBlock = 2048;
constexpr uint32_t kIsoRootSector = 24;
constexpr uint32_t kSequenceSector = 32;

void putLittle64(Bytes& b, uint64_t at, uint64_t v) {
  putLittle32(b, at, static_cast<uint32_t>(v));
  putLittle32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// Rounds up: 2048 bytes take one block, 2049 take two, and 0 takes none.
uint32_t blocksFor(uint64_t length) {
  return static_cast<uint32_t>((length + kBlock - 1) / kBlock);
}

// A descriptor's tag: id, version 2, location; the CRC covers the
// `length` - 16 bytes after it, as producers make it.
void putTag(Bytes& image, uint64_t at, uint16_t id, uint32_t location,
            uint32_t length) {
  putLittle16(image, at, id);
  putLittle16(image, at + 2, 2);
  // sealTag reads this length back from the image, so it must be stored first. A 512-byte
  // descriptor gives 496.
  putLittle16(image, at + 10, static_cast<uint16_t>(length - 16));
  putLittle32(image, at + 12, location);
  sealTag(image, at);
}

void putRecognition(Bytes& image, uint32_t sector, const char* id) {
  const uint64_t at = UdfBuilder::sectorOffset(sector);
  image[at] = 0;
  std::memcpy(&image[at + 1], id, 5);
  image[at + 6] = 1;
}

// long_ad or short_ad at `at`.
void putAd(Bytes& b, uint64_t at, uint32_t length, uint32_t block,
           bool isLong) {
  putLittle32(b, at, length);
  putLittle32(b, at + 4, block);
  // A short_ad ends after 8 bytes. A long_ad has 16, with the partition reference at byte 8; its
  // last 6 bytes are left as the buffer has them.
  if (isLong) putLittle16(b, at + 8, 0);
}

// The size is padded to a multiple of 4: a 6-byte name field without implementation use gives 44,
// an empty one gives 38, so 40.
uint32_t identifierSize(size_t nameBytes, uint32_t use) {
  const uint32_t used = 38 + use + static_cast<uint32_t>(nameBytes);
  return (used + 3) & ~3u;
}

// A file identifier descriptor whose first byte lies in block `location`.
Bytes identifier(uint8_t characteristics, const std::string& name,
                 uint32_t entryBlock, uint32_t location, uint32_t use) {
  // The stored name starts with a byte for its character width, which counts in its length. An
  // empty name has neither.
  const size_t nameBytes = name.empty() ? 0 : 1 + name.size();
  Bytes fid(identifierSize(nameBytes, use), 0);
  fid[18] = characteristics;
  fid[19] = static_cast<uint8_t>(nameBytes);
  putAd(fid, 20, kBlock, entryBlock, true);
  // The implementation use area lies between the fixed 38 bytes and the name, so its length moves
  // the name.
  putLittle16(fid, 36, static_cast<uint16_t>(use));
  for (uint32_t i = 0; i < use; ++i)
    fid[38 + i] = static_cast<uint8_t>(0x40 + i);
  if (!name.empty()) {
    fid[38 + use] = 8;  // one byte per character
    std::memcpy(&fid[39 + use], name.data(), name.size());
  }
  putTag(fid, 0, 257, location, static_cast<uint32_t>(fid.size()));
  return fid;
}

}  // namespace

// Bit-by-bit CRC-16 with polynomial 0x1021, start value 0 and the high bit first. The single byte
// 0x01 leaves the CRC at 0 for seven bits, and the last bit makes it 0x1021. No input gives 0.
uint16_t referenceCrc(const uint8_t* data, size_t length) {
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const uint32_t in = (data[i] >> bit) & 1;
      const uint32_t top = (crc >> 15) & 1;
      crc = (crc << 1) & 0xFFFF;
      if (top ^ in) crc ^= 0x1021;
    }
  }
  return static_cast<uint16_t>(crc);
}

namespace {

uint8_t referenceChecksum(const Bytes& image, uint64_t at) {
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i) {
    // Byte 4 holds the checksum itself, so it is left out of the sum, which wraps modulo 256.
    if (i != 4) sum = static_cast<uint8_t>(sum + image[at + i]);
  }
  return sum;
}

uint16_t storedCrcLength(const Bytes& image, uint64_t at) {
  return static_cast<uint16_t>(image[at + 10] | image[at + 11] << 8);
}

}  // namespace

// Checks only the checksum and the CRC, not the id or location. The CRC's length comes from the
// tag, so the image must reach that far past its 16 bytes.
bool tagWhole(const Bytes& image, uint64_t at) {
  const uint16_t crc =
      static_cast<uint16_t>(image[at + 8] | image[at + 9] << 8);
  return image[at + 4] == referenceChecksum(image, at) &&
         crc == referenceCrc(&image[at + 16], storedCrcLength(image, at));
}

// The CRC goes in first because the checksum covers the bytes that hold it.
void sealTag(Bytes& image, uint64_t at) {
  putLittle16(image, at + 8,
              referenceCrc(&image[at + 16], storedCrcLength(image, at)));
  image[at + 4] = referenceChecksum(image, at);
}

uint64_t getLittle64(const Bytes& b, uint64_t at) {
  return uint64_t{getLittle32(b, at)} | uint64_t{getLittle32(b, at + 4)} << 32;
}

size_t UdfBuilder::addFile(const std::string& name, const Bytes& data,
                           UdfFileOptions options) {
  File file;
  file.name = name;
  file.data = data;
  file.options = options;
  files_.push_back(file);
  return files_.size() - 1;
}

uint64_t UdfBuilder::rootEntryOffset() const { return blockOffset(rootBlock_); }

// Takes a byte offset in the image, not a block number. The offsets are set by build(), and the
// root's own entry does not count.
bool UdfBuilder::isEntryBlock(uint64_t offset) const {
  for (const File& f : files_) {
    if (f.options.inUdf && f.entryAt == offset) return true;
  }
  return false;
}

Bytes UdfBuilder::directoryData(uint32_t firstBlock) {
  Bytes data;
  auto append = [&](uint8_t characteristics, const std::string& name,
                    uint32_t entryBlock) {
    // A tag records the block in which its descriptor starts: one starting at byte 2100 of the
    // directory gets firstBlock + 1. Data kept inside the root's entry lies wholly in rootBlock_.
    const uint32_t location =
        volume_.rootDataInEntry
            ? rootBlock_
            : firstBlock + static_cast<uint32_t>(data.size() / kBlock);
    const uint64_t at = data.size();
    const Bytes fid = identifier(characteristics, name, entryBlock, location,
                                 volume_.identifierUse);
    data.insert(data.end(), fid.begin(), fid.end());
    return at;
  };
  // The first identifier is the parent link, with the directory (0x02) and parent (0x08) bits set
  // and no name. The root is its own parent.
  append(0x0A, "", rootBlock_);
  for (File& f : files_) {
    if (!f.options.inUdf) continue;
    // This offset counts from the directory's start; build() adds the directory's place in the
    // image.
    f.identifierAt = append(f.options.characteristics, f.name, f.entryBlock);
  }
  return data;
}

void UdfBuilder::putIsoTree(Bytes& image) {
  putDescriptor(image, kBlock, kIsoRootSector, kBlock);
  putDescriptorAt(image, 17, 255);
  // UDF's recognition sequence follows the ISO terminator: the NSR identifier stands between the
  // BEA01 and TEA01 markers.
  putRecognition(image, 18, "BEA01");
  putRecognition(image, 19, volume_.nsr);
  putRecognition(image, 20, "TEA01");
  uint64_t at = sectorOffset(kIsoRootSector);
  auto place = [&](const Bytes& record) {
    std::copy(record.begin(), record.end(), image.begin() + at);
    at += record.size();
    if (at > sectorOffset(kIsoRootSector + 1)) {
      throw std::runtime_error("primary root overflows");
    }
    return at - record.size();
  };
  place(directoryRecord(std::string(1, '\0'), kIsoRootSector, kBlock, 2));
  place(directoryRecord(std::string(1, '\1'), kIsoRootSector, kBlock, 2));
  for (File& f : files_) {
    if (!f.options.inPrimary) continue;
    const uint32_t size = static_cast<uint32_t>(f.data.size());
    // The record needs f.sector, so build() must have placed the data before this runs.
    f.recordAt = place(directoryRecord(f.name + ";1", f.sector, size));
  }
}

void UdfBuilder::putVolumeDescriptors(Bytes& image,
                                      uint32_t partitionLength) const {
  const uint64_t anchor = sectorOffset(256);
  // The anchor points to a sequence of 16 sectors from sector 32, of which 32 to 35 are filled:
  // primary, partition, logical volume and terminator.
  putLittle32(image, anchor + 16, 16 * kBlock);
  putLittle32(image, anchor + 20, kSequenceSector);
  putTag(image, anchor, 2, 256, 512);

  putTag(image, sectorOffset(32), 1, 32, 512);  // primary, unread

  const uint64_t partition = sectorOffset(33);
  putLittle16(image, partition + 22, 7);  // partition number
  putLittle32(image, partition + 188, kPartitionStart);
  putLittle32(image, partition + 192, partitionLength);
  putTag(image, partition, 5, 33, 512);

  const uint64_t lvd = sectorOffset(34);
  putLittle32(image, lvd + 212, kBlock);
  putAd(image, lvd + 248, kBlock, 0, true);  // the file set, block 0
  uint32_t tableLength = 6;
  image[lvd + 440] = 1;
  image[lvd + 441] = 6;
  putLittle16(image, lvd + 442, 1);
  // This must match the partition number written in the partition descriptor above, as the map
  // finds the partition by it.
  putLittle16(image, lvd + 444, 7);
  if (volume_.secondMapOfType2) {
    image[lvd + 446] = 2;
    image[lvd + 447] = 64;
    tableLength += 64;
  }
  putLittle32(image, lvd + 264, tableLength);
  putLittle32(image, lvd + 268, volume_.secondMapOfType2 ? 2 : 1);
  // The tag covers the map table too: one map gives 440 + 6 = 446 bytes, two give 440 + 70 = 510.
  putTag(image, lvd, 6, 34, 440 + tableLength);

  putTag(image, sectorOffset(35), 8, 35, 512);

  const uint64_t fileSet = blockOffset(0);
  putAd(image, fileSet + 400, kBlock, rootBlock_, true);
  putTag(image, fileSet, 256, 0, 512);
}

// A file entry (or extended one) with a pattern in the fields the bridge
// must not touch, so that a write to the wrong field shows.
void UdfBuilder::putEntry(Bytes& image, const File& f) const {
  const UdfFileOptions& o = f.options;
  const uint64_t at = blockOffset(f.entryBlock);
  // An extended entry has 40 more fixed bytes, so the two length fields, and the attributes and
  // allocation descriptors after them, move by 40.
  const uint32_t fixed = o.extended ? 216 : 176;
  const uint32_t lengths = o.extended ? 208 : 168;
  const uint64_t size = f.data.size();
  // The low bits of the flags at byte 34 tell how the data is found: 0 for short_ad, 1 for
  // long_ad, 3 for data inside the entry.
  uint16_t adType = o.data == UdfData::kLongAd ? 1 : 0;
  uint32_t adsLength = o.data == UdfData::kLongAd ? 16 : 8;
  if (o.data == UdfData::kTwoExtents) adsLength = 16;
  if (o.data == UdfData::kInEntry) {
    adType = 3;
    adsLength = static_cast<uint32_t>(size);
  }
  // The pattern must go in before the real fields, which overwrite parts of it.
  for (uint32_t i = 36; i < fixed; ++i) image[at + i] = static_cast<uint8_t>(i);
  image[at + 27] = 5;  // a regular file
  putLittle16(image, at + 20, 4);
  putLittle16(image, at + 34, static_cast<uint16_t>(0x0230 | adType));
  putLittle64(image, at + 56, size);
  putLittle64(image, at + (o.extended ? 72 : 64), blocksFor(size));
  if (o.extended) putLittle64(image, at + 64, size);
  putLittle32(image, at + lengths, o.attributes);
  putLittle32(image, at + lengths + 4, adsLength);
  for (uint32_t i = 0; i < o.attributes; ++i) image[at + fixed + i] = 0xEA;
  const uint64_t ads = at + fixed + o.attributes;
  // The top two bits of an extent's length hold its type, leaving 30 bits for the length; type 1
  // adds 0x40000000.
  const uint32_t type = o.extentType << 30;
  switch (o.data) {
    case UdfData::kShortAd:
    case UdfData::kLongAd:
      putAd(image, ads, type | static_cast<uint32_t>(size), f.dataBlock,
            o.data == UdfData::kLongAd);
      break;
    case UdfData::kTwoExtents:
      // The data must be at least one block long, or the second length would wrap. 3000 bytes
      // split into 2048 and 952, in adjacent blocks.
      putAd(image, ads, type | kBlock, f.dataBlock, false);
      putAd(image, ads + 8, type | static_cast<uint32_t>(size - kBlock),
            f.dataBlock + 1, false);
      break;
    case UdfData::kInEntry:
      // The data has to fit in what the block has left after the fixed part and the attributes.
      std::copy(f.data.begin(), f.data.end(), image.begin() + ads);
      break;
  }
  putTag(image, at, o.extended ? 266 : 261, f.entryBlock,
         fixed + o.attributes + adsLength);
}

void UdfBuilder::putRoot(Bytes& image, const Bytes& directory) const {
  const uint64_t at = blockOffset(rootBlock_);
  const uint32_t size = static_cast<uint32_t>(directory.size());
  image[at + 27] = 4;  // a directory
  putLittle16(image, at + 20, 4);
  putLittle64(image, at + 56, size);
  // With flag value 3 the directory itself follows the 176 fixed bytes. Otherwise one 8-byte
  // short_ad stands there, which makes the tagged length 184.
  if (volume_.rootDataInEntry) {
    putLittle16(image, at + 34, 3);
    putLittle32(image, at + 172, size);
    std::copy(directory.begin(), directory.end(), image.begin() + at + 176);
    putTag(image, at, 261, rootBlock_, 176 + size);
    return;
  }
  putLittle64(image, at + 64, blocksFor(size));
  putLittle32(image, at + 172, 8);
  putAd(image, at + 176, size, directoryBlock_, false);
  putTag(image, at, 261, rootBlock_, 184);
  std::copy(directory.begin(), directory.end(),
            image.begin() + blockOffset(directoryBlock_));
}

Bytes UdfBuilder::build() {
  // The directory's size does not depend on where the entries go.
  const Bytes sizing = directoryData(directoryBlock_);
  // The entry has 2048 - 176 = 1872 bytes left for the directory.
  if (volume_.rootDataInEntry && sizing.size() > kBlock - 176) {
    throw std::runtime_error("root data does not fit in its entry");
  }
  uint32_t next = volume_.rootDataInEntry
                      ? rootBlock_ + 1
                      : directoryBlock_ + blocksFor(sizing.size());
  for (File& f : files_) {
    if (f.options.inUdf) f.entryBlock = next++;
  }
  for (File& f : files_) {
    // The shared file must come earlier in files_, because its dataBlock has to be set by the time
    // this loop reads it.
    if (f.options.sharesExtentOf >= 0) {
      f.dataBlock = files_[f.options.sharesExtentOf].dataBlock;
    } else {
      f.dataBlock = next;
      // An empty file still gets a block of its own, so the next file starts elsewhere.
      next += std::max<uint32_t>(1, blocksFor(f.data.size()));
    }
    f.sector = kPartitionStart + f.dataBlock;
    f.entryAt = blockOffset(f.entryBlock);
  }
  // The second pass is needed because the identifiers made for sizing held entry blocks not yet
  // assigned.
  const Bytes directory = directoryData(directoryBlock_);
  const uint32_t partitionLength = next;
  Bytes image(sectorOffset(kPartitionStart + partitionLength + 1), 0);
  putIsoTree(image);
  putVolumeDescriptors(image, partitionLength);
  putRoot(image, directory);
  const uint64_t directoryAt = volume_.rootDataInEntry
                                   ? blockOffset(rootBlock_) + 176
                                   : blockOffset(directoryBlock_);
  for (File& f : files_) {
    if (f.options.inUdf) {
      putEntry(image, f);
      f.identifierAt += directoryAt;
    }
    // A file that shares an extent copies nothing; the owner's data fills it.
    if (f.options.sharesExtentOf < 0) {
      std::copy(f.data.begin(), f.data.end(),
                image.begin() + sectorOffset(f.sector));
    }
  }
  return image;
}

// Changes the length in both byte orders in the ISO record alone, so the UDF entry keeps its old
// one until follow() is called. The file must have a primary record.
void UdfBuilder::setPrimaryLength(Bytes& image, size_t i,
                                  uint32_t length) const {
  putLittle32(image, files_[i].recordAt + 10, length);
  putBig32(image, files_[i].recordAt + 14, length);
}

// Gives the UDF entry a new length: information length, recorded blocks, object size if extended,
// and the first allocation descriptor. It suits an entry with a single extent, and the length must
// stay below 2^30 to leave the type bits alone.
void UdfBuilder::follow(Bytes& image, size_t i, uint32_t length) const {
  const File& f = files_[i];
  const UdfFileOptions& o = f.options;
  const uint64_t at = f.entryAt;
  const uint64_t ads = at + (o.extended ? 216 : 176) + o.attributes;
  putLittle64(image, at + 56, length);
  putLittle64(image, at + (o.extended ? 72 : 64), blocksFor(length));
  if (o.extended) putLittle64(image, at + 64, length);
  putLittle32(image, ads, (o.extentType << 30) | length);
  // The edited fields lie under the CRC, so the tag is sealed again. The descriptor's own size is
  // unchanged, and the stored CRC length still holds.
  sealTag(image, at);
}

}  // namespace testfix
