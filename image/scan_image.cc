#include "image/scan_image.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "image/iso_format.h"
#include "util/coding.h"
#include "util/text.h"

namespace {

// Identifiers hold at most 255 bytes; the buffer keeps them terminated.
constexpr size_t kIdentifierBufferSize = 1024;

void reportReadError(MessageSink& sink) {
  sink.report(MessageKind::kImageFailed,
              "ISO image read error. ISO file is bad");
}

struct Walk {
  ImageFile& image;
  uint32_t blockSize;
  int32_t maxFrequency;
  RewriteBuffers& buffers;
  MessageSink& sink;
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
  const uint32_t size = loadLittle32(record + kDataLengthLittleOffset);
  walk.sink.report(MessageKind::kEntry, formatMessage("%s %d", identifier,
                                                      static_cast<int32_t>(size)));
  upperCaseAscii(identifier);
  if (std::strstr(identifier, ".GZ") == nullptr) return;
  // Zeroing a directory's extent would destroy the files listed in it.
  if (record[kFileFlagsOffset] & kDirectoryFlag) return;
  const int64_t newLength = rewriteCompressedFile(
      walk.image, identifier, loadLittle32(record + kExtentOffset),
      walk.blockSize, size, walk.maxFrequency, walk.buffers, walk.sink);
  const uint32_t recorded = newLength < 0 ? 0 : static_cast<uint32_t>(newLength);
  storeLittle32(record + kDataLengthLittleOffset, recorded);
  storeBig32(record + kDataLengthBigOffset, recorded);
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
                  RewriteBuffers& buffers, MessageSink& sink) {
  uint8_t block[kMaxBlockSize];
  if (image.readAt(kDescriptorOffset, block, kDescriptorSize) !=
      kDescriptorSize) {
    reportReadError(sink);
    return -1;
  }
  const uint32_t blockSize = loadLittle16(block + kBlockSizeOffset);
  const uint32_t rootExtent = loadLittle32(block + kRootExtentOffset);
  const uint32_t rootLength = loadLittle32(block + kRootLengthOffset);
  // A block must fit the buffer, and a size of 0 counts no blocks at all.
  if (blockSize == 0 || blockSize > kMaxBlockSize) {
    reportReadError(sink);
    return -1;
  }
  const Walk walk{image, blockSize, maxFrequency, buffers, sink};
  const uint32_t blockCount = rootLength / blockSize;
  for (uint32_t k = 0; k < blockCount; ++k) {
    const uint64_t position =
        (static_cast<uint64_t>(rootExtent) + k) * blockSize;
    if (image.readAt(position, block, blockSize) != blockSize) {
      reportReadError(sink);
      return -1;
    }
    if (block[0] == 0) return 0;
    walkBlockRecords(walk, block);
    if (image.writeAt(position, block, blockSize) != blockSize) {
      sink.report(MessageKind::kImageFailed,
                  "Write to ISO image error. ISO file is bad");
    }
  }
  return 0;
}

int scanImage(const char* imagePath, int32_t maxFrequency, MessageSink& sink) {
  std::unique_ptr<ImageFile> image = openImageFile(imagePath);
  if (image == nullptr) {
    sink.report(MessageKind::kImageFailed, "Can not open ISO image");
    return -1;
  }
  RewriteBuffers buffers;
  return scanImageFile(*image, maxFrequency, buffers, sink);
}
