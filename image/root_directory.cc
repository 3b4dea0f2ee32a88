#include "image/root_directory.h"

#include <algorithm>
#include <cstring>

#include "app/log.h"
#include "image/iso_format.h"
#include "platform/text.h"

namespace {

// Identifiers hold at most 255 bytes; the buffer keeps them terminated.
constexpr size_t kIdentifierBufferSize = 1024;

uint32_t readLittle16(const uint8_t* p) { return p[0] | p[1] << 8; }

uint32_t readLittle32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void storeBothEndian32(uint8_t* little, uint8_t* big, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    little[i] = static_cast<uint8_t>(value >> (8 * i));
    big[3 - i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

DirectoryEntry readEntry(const uint8_t* record, uint32_t offset,
                         uint32_t blockSize) {
  char identifier[kIdentifierBufferSize] = {};
  // An identifier cannot reach past its block: what lies beyond is not part
  // of this directory block.
  const uint32_t length = std::min<uint32_t>(
      record[kIdentifierLengthOffset], blockSize - offset - kIdentifierOffset);
  std::memcpy(identifier, record + kIdentifierOffset, length);
  DirectoryEntry entry;
  entry.recordOffset = offset;
  entry.identifier = identifier;
  upperCaseAscii(identifier);
  entry.name = identifier;
  entry.size = readLittle32(record + kDataLengthLittleOffset);
  entry.extentBlock = readLittle32(record + kExtentOffset);
  // Zeroing a directory's extent would destroy the files listed in it.
  entry.rewritten = std::strstr(identifier, ".GZ") != nullptr &&
                    (record[kFileFlagsOffset] & kDirectoryFlag) == 0;
  return entry;
}

}  // namespace

bool readRootDirectory(ImageFile& image, RootDirectory* root) {
  uint8_t descriptor[kDescriptorSize];
  if (image.readAt(kDescriptorOffset, descriptor, kDescriptorSize) !=
      kDescriptorSize) {
    reportMessage("ISO image read error. ISO file is bad");
    return false;
  }
  root->blockSize = readLittle16(descriptor + kBlockSizeOffset);
  root->extent = readLittle32(descriptor + kRootExtentOffset);
  const uint32_t rootLength = readLittle32(descriptor + kRootLengthOffset);
  // A block must fit the buffer, and a size of 0 counts no blocks at all.
  if (root->blockSize == 0 || root->blockSize > kMaxBlockSize) {
    reportMessage("ISO image read error. ISO file is bad");
    return false;
  }
  root->blockCount = rootLength / root->blockSize;
  return true;
}

std::vector<DirectoryEntry> namedEntries(const uint8_t* block,
                                         uint32_t blockSize) {
  std::vector<DirectoryEntry> entries;
  // A record is looked at only when its first 34 bytes lie wholly before
  // the end of the block.
  for (uint32_t offset = 0; offset + kRecordHeadSize < blockSize;) {
    const uint8_t* record = block + offset;
    const uint32_t recordLength = record[kRecordLengthOffset];
    if (recordLength == 0) break;
    // Shorter records are the entries for the directory and its parent.
    if (recordLength > kRecordHeadSize &&
        record[kIdentifierLengthOffset] != 0) {
      entries.push_back(readEntry(record, offset, blockSize));
    }
    offset += recordLength;
  }
  return entries;
}

std::string listingLine(const DirectoryEntry& entry) {
  return formatMessage("%s %d", entry.identifier.c_str(),
                       static_cast<int32_t>(entry.size));
}

void storeLength(uint8_t* block, const DirectoryEntry& entry, int64_t length) {
  uint8_t* record = block + entry.recordOffset;
  storeBothEndian32(record + kDataLengthLittleOffset,
                    record + kDataLengthBigOffset,
                    length < 0 ? 0 : static_cast<uint32_t>(length));
}
