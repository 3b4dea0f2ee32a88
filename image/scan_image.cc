#include "image/scan_image.h"

#include <algorithm>
#include <cstring>
#include <string>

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

void reportReadError() { reportMessage("ISO image read error. ISO file is bad"); }

struct Walk {
  ImageFile& image;
  uint32_t blockSize;
  int32_t maxFrequency;
  RewriteBuffers& buffers;
};

// Reports one named entry and, for a matching file, rewrites it and stores
// its new length in `record`.
void visitNamedEntry(const Walk& walk, uint8_t* record, uint32_t offset) {
  char identifier[kIdentifierBufferSize] = {};
  // An identifier cannot reach past its block: what lies beyond is not part
  // of this directory block.
  const uint32_t length =
      std::min<uint32_t>(record[kIdentifierLengthOffset],
                         walk.blockSize - offset - kIdentifierOffset);
  std::memcpy(identifier, record + kIdentifierOffset, length);
  const uint32_t size = readLittle32(record + kDataLengthLittleOffset);
  reportMessage(
      formatMessage("%s %d", identifier, static_cast<int32_t>(size)));
  upperCaseAscii(identifier);
  if (std::strstr(identifier, ".GZ") == nullptr) return;
  // Zeroing a directory's extent would destroy the files listed in it.
  if (record[kFileFlagsOffset] & kDirectoryFlag) return;
  const int64_t newLength = rewriteCompressedFile(
      walk.image, identifier, readLittle32(record + kExtentOffset),
      walk.blockSize, size, walk.maxFrequency, walk.buffers);
  storeBothEndian32(record + kDataLengthLittleOffset,
                    record + kDataLengthBigOffset,
                    newLength < 0 ? 0 : static_cast<uint32_t>(newLength));
}

// Visits the records of one directory block held in `block`.
void walkBlockRecords(const Walk& walk, uint8_t* block) {
  // A record is looked at only when its first 34 bytes lie wholly before
  // the end of the block.
  for (uint32_t offset = 0; offset + kRecordHeadSize < walk.blockSize;) {
    uint8_t* record = block + offset;
    const uint32_t recordLength = record[kRecordLengthOffset];
    if (recordLength == 0) break;
    // Shorter records are the entries for the directory and its parent.
    if (recordLength > kRecordHeadSize && record[kIdentifierLengthOffset] != 0) {
      visitNamedEntry(walk, record, offset);
    }
    offset += recordLength;
  }
}

}  // namespace

int scanImageFile(ImageFile& image, int32_t maxFrequency,
                  RewriteBuffers& buffers) {
  uint8_t block[kMaxBlockSize];
  if (image.readAt(kDescriptorOffset, block, kDescriptorSize) !=
      kDescriptorSize) {
    reportReadError();
    return -1;
  }
  const uint32_t blockSize = readLittle16(block + kBlockSizeOffset);
  const uint32_t rootExtent = readLittle32(block + kRootExtentOffset);
  const uint32_t rootLength = readLittle32(block + kRootLengthOffset);
  // A block must fit the buffer, and a size of 0 counts no blocks at all.
  if (blockSize == 0 || blockSize > kMaxBlockSize) {
    reportReadError();
    return -1;
  }
  const Walk walk{image, blockSize, maxFrequency, buffers};
  const uint32_t blockCount = rootLength / blockSize;
  for (uint32_t k = 0; k < blockCount; ++k) {
    const uint64_t position =
        (static_cast<uint64_t>(rootExtent) + k) * blockSize;
    if (image.readAt(position, block, blockSize) != blockSize) {
      reportReadError();
      return -1;
    }
    if (block[0] == 0) return 0;
    walkBlockRecords(walk, block);
    if (image.writeAt(position, block, blockSize) != blockSize) {
      reportMessage("Write to ISO image error. ISO file is bad");
    }
  }
  return 0;
}

int scanImage(const char* imagePath, int32_t maxFrequency) {
  std::unique_ptr<ImageFile> image = openImageFile(imagePath);
  if (image == nullptr) {
    reportMessage("Can not open ISO image");
    return -1;
  }
  RewriteBuffers buffers;
  return scanImageFile(*image, maxFrequency, buffers);
}
